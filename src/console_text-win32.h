#ifndef RENUMBER_CONSOLE_TEXT_WIN32_H
#define RENUMBER_CONSOLE_TEXT_WIN32_H

#include <windows.h>

// The code page the operator's console shows bytes in; the ANSI code page
// where there is no console (output to a file read later in Notepad).
inline UINT console_code_page() {
    const UINT code_page = GetConsoleOutputCP();
    return code_page != 0 ? code_page : GetACP();
}

// `wide` in the console's code page, into `text` of `size` bytes (cut where
// it does not fit); false, with `text` empty, when it cannot be converted.
inline bool console_text(const wchar_t *wide, char *text, int size) {
    const int length =
        WideCharToMultiByte(console_code_page(), 0, wide, -1, text, size, nullptr, nullptr);
    if (length > 0)
        return true;
    if (size > 0)
        text[0] = '\0';
    return false;
}

#endif
