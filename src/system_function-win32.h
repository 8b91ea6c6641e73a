#ifndef RENUMBER_SYSTEM_FUNCTION_WIN32_H
#define RENUMBER_SYSTEM_FUNCTION_WIN32_H

#include <cstring>
#include <windows.h>

// A function of a system DLL that older Windows versions lack, looked up at
// run time so that the program still starts there; null where it is missing.
template <typename Function> Function system_function(const char *dll, const char *name) {
    HMODULE module = GetModuleHandleA(dll);
    FARPROC found = module ? GetProcAddress(module, name) : nullptr;
    Function typed = nullptr;
    static_assert(sizeof typed == sizeof found, "function pointers of one size");
    std::memcpy(&typed, &found, sizeof typed);
    return typed;
}

#endif
