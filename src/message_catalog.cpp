#include "message_catalog.h"

#include <cstdint>
#include <cstring>

namespace {

const std::uint32_t mo_magic = 0x950412de;

std::uint32_t little_endian_word(const unsigned char *b) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

// A 32-bit word at `offset`, in the byte order the catalog was written in
// (its first word, the magic number, says which); false past the end.
bool read_word(const MessageCatalog &catalog, std::size_t offset, std::uint32_t *word) {
    if (catalog.size < 4 || offset > catalog.size || catalog.size - offset < 4)
        return false;
    const unsigned char *b = catalog.bytes + offset;
    const unsigned char reversed[4] = {b[3], b[2], b[1], b[0]};
    const bool little = little_endian_word(catalog.bytes) == mo_magic;
    *word = little_endian_word(little ? b : reversed);
    return true;
}

// The string that entry `index` of the table at `table` describes (length,
// then offset), checked to lie within the catalog and to end in a zero byte.
const char *table_string(const MessageCatalog &catalog, std::uint32_t table, int index,
                         std::size_t *length) {
    std::uint32_t size = 0, offset = 0;
    const std::size_t entry = std::size_t{table} + 8 * static_cast<std::size_t>(index);
    if (!read_word(catalog, entry, &size) || !read_word(catalog, entry + 4, &offset) ||
        offset > catalog.size || catalog.size - offset <= size || catalog.bytes[offset + size] != 0)
        return nullptr;
    *length = size;
    return reinterpret_cast<const char *>(catalog.bytes + offset);
}

// The catalog's header: its message count and the offsets of its two
// tables (the English, sorted, and the translations).
bool read_header(const MessageCatalog &catalog, std::uint32_t *count, std::uint32_t *originals,
                 std::uint32_t *translations) {
    std::uint32_t magic = 0;
    return read_word(catalog, 0, &magic) && magic == mo_magic && read_word(catalog, 8, count) &&
           *count <= 0x7fffffff && read_word(catalog, 12, originals) &&
           read_word(catalog, 16, translations);
}

} // namespace

int catalog_message_count(const MessageCatalog &catalog) {
    std::uint32_t count = 0, originals = 0, translations = 0;
    return read_header(catalog, &count, &originals, &translations) ? static_cast<int>(count) : 0;
}

const char *catalog_message(const MessageCatalog &catalog, int index) {
    std::uint32_t count = 0, originals = 0, translations = 0;
    std::size_t length = 0;
    if (!read_header(catalog, &count, &originals, &translations) || index < 0 ||
        static_cast<std::uint32_t>(index) >= count)
        return nullptr;
    return table_string(catalog, originals, index, &length);
}

CatalogTranslation find_translation(const MessageCatalog &catalog, const char *message) {
    CatalogTranslation found;
    std::uint32_t count = 0, originals = 0, translations = 0;
    if (!read_header(catalog, &count, &originals, &translations))
        return found;
    // msgfmt writes the English in strcmp order; a message of plural forms
    // is its English "one" form followed by its "many" form after a zero
    // byte, so strcmp compares the "one" form alone.
    int low = 0, high = static_cast<int>(count) - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        std::size_t length = 0;
        const char *original = table_string(catalog, originals, middle, &length);
        if (!original)
            return found;
        const int order = std::strcmp(message, original);
        if (order == 0) {
            found.text = table_string(catalog, translations, middle, &found.length);
            found.index = found.text ? middle : -1;
            return found;
        }
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return found;
}

const char *plural_form(const char *text, std::size_t length, int form) {
    const char *end = text + length;
    for (; form > 0 && text < end; --form)
        text += std::strlen(text) + 1;
    return form == 0 && text < end ? text : nullptr;
}

int polish_plural_form(unsigned long count) {
    if (count == 1)
        return 0;
    const unsigned long ones = count % 10, tens = count % 100;
    return ones >= 2 && ones <= 4 && (tens < 10 || tens >= 20) ? 1 : 2;
}
