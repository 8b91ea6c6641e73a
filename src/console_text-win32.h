#ifndef RENUMBER_CONSOLE_TEXT_WIN32_H
#define RENUMBER_CONSOLE_TEXT_WIN32_H

#include <windows.h>

// The code page of the text a standard stream (STD_ERROR_HANDLE,
// STD_OUTPUT_HANDLE) carries: a console's own; UTF-8 in a file or a pipe,
// which Notepad reads as it is (a console's code page, 852 for Polish, shows
// there as other letters).
inline UINT stream_code_page(DWORD stream) {
    DWORD mode = 0;
    const UINT console = GetConsoleOutputCP();
    return console != 0 && GetConsoleMode(GetStdHandle(stream), &mode) ? console : CP_UTF8;
}

// The code page of the messages, and of the names and reasons said in
// them: standard error's, where they go; UTF-8 on a console too, whose
// messages the tool shows through the wide console functions.
inline UINT message_code_page() {
    return stream_code_page(STD_ERROR_HANDLE);
}

// Polish quotes („ ”) as plain ones in a code page that has none (852), in
// the `length` characters of `wide` (a message's plural forms among them).
inline void plain_quotes_where_missing(UINT code_page, wchar_t *wide, int length) {
    if (code_page == CP_UTF8)
        return;
    const wchar_t quotes[] = {0x201e, 0x201d};
    for (const wchar_t quote : quotes) {
        char bytes[8];
        BOOL missing = FALSE;
        if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, &quote, 1, bytes, sizeof bytes,
                                nullptr, &missing) > 0 &&
            !missing)
            continue;
        for (int i = 0; i < length; ++i)
            if (wide[i] == quote)
                wide[i] = L'"';
    }
}

// `wide` in the messages' code page, into `text` of `size` bytes (cut where
// it does not fit); false, with `text` empty, when it cannot be converted.
inline bool console_text(const wchar_t *wide, char *text, int size) {
    const int length =
        WideCharToMultiByte(message_code_page(), 0, wide, -1, text, size, nullptr, nullptr);
    if (length > 0)
        return true;
    if (size > 0)
        text[0] = '\0';
    return false;
}

#endif
