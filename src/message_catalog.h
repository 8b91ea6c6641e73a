#ifndef RENUMBER_MESSAGE_CATALOG_H
#define RENUMBER_MESSAGE_CATALOG_H

// A message catalog compiled by msgfmt (the .mo format), read where it lies
// in memory: the Windows program carries its catalogs in itself.

#include <cstddef>

struct MessageCatalog {
    const unsigned char *bytes = nullptr;
    std::size_t size = 0;
};

// How many messages the catalog holds (its header, the message "", among
// them), and the English of the one at `index` (0 to count - 1); null for a
// catalog that is damaged or of another format.
int catalog_message_count(const MessageCatalog &catalog);
const char *catalog_message(const MessageCatalog &catalog, int index);

// A message's translation: its plural forms (one alone for a message that
// says no count) one after another in `length` bytes, each ending in a zero
// byte; `index` is the message's place in the catalog, -1 when the catalog
// has no translation.
struct CatalogTranslation {
    int index = -1;
    const char *text = nullptr;
    std::size_t length = 0;
};
CatalogTranslation find_translation(const MessageCatalog &catalog, const char *message);

// The `form`th plural form (from 0) of a translation of `length` bytes,
// null where it has fewer forms.
const char *plural_form(const char *text, std::size_t length, int form);

// The Polish form for a count: 0 for 1 (ramka), 1 for 2 to 4, 22 to 24, ...
// (ramki) and 2 for the rest (ramek), as the Polish catalog's header says.
int polish_plural_form(unsigned long count);

#endif
