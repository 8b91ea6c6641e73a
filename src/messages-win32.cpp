#include "messages.h"

#include "console_text-win32.h"
#include "message_catalog.h"

#include <cstdlib>
#include <cstring>
#include <windows.h>

// The Polish catalog, compiled from po/pl.po into the program at build time.
extern const unsigned char polish_catalog_bytes[];
extern const std::size_t polish_catalog_size;

namespace {

// The process's language, as a locale is the process's: chosen once as the
// run starts. The translations are converted, as they are first said, to
// the code page of the stream they are written to (standard error, or
// standard output for the help), and kept.
struct ConvertedTranslation {
    char *text = nullptr; // its forms, each ending in a zero byte
    std::size_t length = 0;
};
enum Stream { errors, output };
struct MessageLanguage {
    MessageCatalog catalog; // empty for English
    ConvertedTranslation *converted[2] = {};
    UINT code_page[2] = {};
    int count = 0;
};
MessageLanguage language;

// Whether a locale name (pl_PL.UTF-8, pl, pl-PL, or the first of a list,
// pl:en) is of the Polish language.
bool names_polish(const char *name) {
    return name[0] == 'p' && name[1] == 'l' &&
           (name[2] == '\0' || std::strchr("_.@-:", name[2]) != nullptr);
}

// The language that the environment names, as LANGUAGE (a list, pl:en),
// LC_ALL, LC_MESSAGES or LANG would choose it; the user's display
// language where none is set.
bool polish_wanted() {
    const char *list = std::getenv("LANGUAGE");
    if (list && list[0]) {
        for (const char *entry = list; entry; entry = std::strchr(entry, ':')) {
            entry += entry[0] == ':' ? 1 : 0;
            if (names_polish(entry))
                return true;
        }
    }
    static const char *const variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char *variable : variables) {
        const char *name = std::getenv(variable);
        if (name && name[0])
            return names_polish(name);
    }
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_POLISH;
}

// A translation in the code page of `stream`, made once; its text null where
// it cannot be converted.
ConvertedTranslation in_code_page_of(Stream stream, const CatalogTranslation &found) {
    if (found.index < 0 || found.index >= language.count)
        return ConvertedTranslation();
    ConvertedTranslation &kept = language.converted[stream][found.index];
    if (kept.text)
        return kept;
    const int length = static_cast<int>(found.length) + 1;
    const int wide_length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, found.text, length, nullptr, 0);
    wchar_t *wide = wide_length > 0
                        ? static_cast<wchar_t *>(std::calloc(wide_length, sizeof(wchar_t)))
                        : nullptr;
    if (!wide ||
        MultiByteToWideChar(CP_UTF8, 0, found.text, length, wide, wide_length) != wide_length) {
        std::free(wide);
        return kept;
    }
    const UINT code_page = language.code_page[stream];
    plain_quotes_where_missing(code_page, wide, wide_length);
    const int size =
        WideCharToMultiByte(code_page, 0, wide, wide_length, nullptr, 0, nullptr, nullptr);
    char *text = size > 0 ? static_cast<char *>(std::calloc(size, 1)) : nullptr;
    if (text &&
        WideCharToMultiByte(code_page, 0, wide, wide_length, text, size, nullptr, nullptr) == size)
        kept = ConvertedTranslation{text, static_cast<std::size_t>(size) - 1};
    else
        std::free(text);
    std::free(wide);
    return kept;
}

} // namespace

void choose_message_language() {
    if (!polish_wanted())
        return;
    const MessageCatalog polish{polish_catalog_bytes, polish_catalog_size};
    const int count = catalog_message_count(polish);
    for (ConvertedTranslation *&converted : language.converted) {
        converted = static_cast<ConvertedTranslation *>(
            std::calloc(count > 0 ? count : 1, sizeof(ConvertedTranslation)));
        if (!converted)
            return;
    }
    language.code_page[errors] = message_code_page();
    language.code_page[output] = stream_code_page(STD_OUTPUT_HANDLE);
    language.catalog = polish;
    language.count = count;
}

const char *translated(const char *message) {
    // The catalog's entry for "" is its header.
    if (!message[0])
        return message;
    const char *text = in_code_page_of(errors, find_translation(language.catalog, message)).text;
    return text ? text : message;
}

const char *translated_for_output(const char *message) {
    if (!message[0])
        return message;
    const char *text = in_code_page_of(output, find_translation(language.catalog, message)).text;
    return text ? text : message;
}

const char *translated_plural(const char *one, const char *many, unsigned long count) {
    const ConvertedTranslation forms =
        in_code_page_of(errors, find_translation(language.catalog, one));
    const char *form =
        forms.text ? plural_form(forms.text, forms.length, polish_plural_form(count)) : nullptr;
    return form ? form : count == 1 ? one : many;
}

// Windows calls a directory a folder, in its own texts and in Explorer.
const char help_what_it_does[] =
    N_("Renames the 999 frame files FIRST to FIRST + 998 of the working folder\n"
       "from the four-digit naming (ramka1000.bin) to the three-digit naming\n"
       "(ramka000.bin), never replacing an existing file, and writes a transcript\n"
       "of every frame to standard output. It waits for a key before it touches\n"
       "any file and again at the end.\n");
const char cannot_open_the_folder[] = N_("renumber: cannot open the working folder: %s\n");
const char cannot_open_the_folder_unlocked[] =
    N_("renumber: cannot open the working folder: %s (working without the "
       "lock that keeps a second run out)\n");
const char another_run_in_the_folder[] = N_("renumber: another run is working in this folder\n");
const char another_run_in_the_folder_process[] =
    N_("renumber: another run is working in this folder (process %ld)\n");
const char an_unseen_program_holds_the_lock[] =
    N_("renumber: another program, not visible from here, holds this "
       "folder's lock\n");
const char a_program_holds_the_lock[] =
    N_("renumber: another program holds this folder's lock (%s, process %ld)\n");
const char names_here_may_not_change[] = N_("renumber: this folder's names may not be changed: "
                                            "%s (every rename will fail)\n");
const char names_here_unchecked[] =
    N_("renumber: cannot check whether this folder's names may be changed: %s\n");
const char no_frame_in_the_folder[] =
    N_("renumber: no frame of the range is in this folder, under its old "
       "name or its new one: is it the right folder?\n");
const char other_case_unread[] = N_("renumber: cannot read this folder for frames' names in "
                                    "another letter case: %s\n");
