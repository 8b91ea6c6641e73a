#include "directory_lock.h"
#include "system_function-win32.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <windows.h>

namespace {

// How long a run waits for another's brief hold of the guard (a dry run
// registering itself) before it takes the guard as held by a real run.
const DWORD guard_wait_ms = 250;

// The working directory's name as the system resolves it (a mapped drive as
// the share behind it, where the system can say), in upper case as the
// filesystem folds it, since Windows names ignore case; an empty name when
// there is none. Wide, so that two folders whose names differ only in
// letters outside the ANSI code page (Cyrillic names under a Western code
// page, say) are two.
void directory_name(wchar_t (&name)[32768]) {
    using FinalPathName = DWORD(WINAPI *)(HANDLE, LPWSTR, DWORD, DWORD);
    const FinalPathName final_path_name =
        system_function<FinalPathName>("kernel32.dll", "GetFinalPathNameByHandleW");
    const DWORD capacity = sizeof name / sizeof name[0];
    DWORD length = 0;
    if (final_path_name) {
        HANDLE directory =
            CreateFileW(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (directory != INVALID_HANDLE_VALUE) {
            length = final_path_name(directory, name, capacity, 0);
            CloseHandle(directory);
        }
    }
    if (length == 0 || length >= capacity)
        length = GetFullPathNameW(L".", capacity, name, nullptr);
    if (length == 0 || length >= capacity)
        length = 0;
    name[length] = L'\0';
    // NTFS compares names by upper case, letter by letter, whatever the
    // language: the invariant mapping, which KERNEL32 has (CharUpperBuffW
    // would load USER32).
    static wchar_t folded[sizeof name / sizeof name[0]];
    if (length > 0 &&
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name, static_cast<int>(length), folded,
                     static_cast<int>(capacity)) == static_cast<int>(length))
        std::memcpy(name, folded, length * sizeof name[0]);
}

// Object names are limited in length and may not hold backslashes: the
// directory is named by a 64-bit FNV-1a hash of its name's UTF-16 units.
void object_name(const wchar_t *directory, const char *what, char (&name)[80]) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const wchar_t *c = directory; *c; ++c) {
        const unsigned unit = static_cast<unsigned>(*c);
        hash = (hash ^ (unit & 0xFF)) * 1099511628211ull;
        hash = (hash ^ (unit >> 8)) * 1099511628211ull;
    }
    std::snprintf(name, sizeof name, "Global\\renumber-%016llx-%s",
                  static_cast<unsigned long long>(hash), what);
}

} // namespace

DirectoryLock lock_working_directory(bool shared) {
    // A named mutex, the guard, is held by a real run for the whole run.
    // Each dry run holds the semaphore named for the directory's previews,
    // which exists exactly while some dry run holds it: a real run that sees
    // it refuses.
    static wchar_t directory[32768];
    directory_name(directory);
    if (directory[0] == L'\0')
        return DirectoryLock::unavailable;
    char guard_name[80], previews_name[80];
    object_name(directory, "run", guard_name);
    object_name(directory, "previews", previews_name);
    HANDLE guard = CreateMutexA(nullptr, FALSE, guard_name);
    if (!guard) // one made by another user, who is working here
        return GetLastError() == ERROR_ACCESS_DENIED ? DirectoryLock::busy
                                                     : DirectoryLock::unavailable;
    const DWORD waited = WaitForSingleObject(guard, guard_wait_ms);
    if (waited == WAIT_TIMEOUT) {
        CloseHandle(guard);
        return DirectoryLock::busy;
    }
    // An abandoned guard is one whose run ended without letting it go.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(guard);
        return DirectoryLock::unavailable;
    }
    if (shared) {
        HANDLE previews = CreateSemaphoreA(nullptr, 0, 1, previews_name);
        ReleaseMutex(guard);
        CloseHandle(guard);
        // Held until the process ends.
        return previews ? DirectoryLock::held : DirectoryLock::unavailable;
    }
    HANDLE previews = OpenSemaphoreA(SYNCHRONIZE, FALSE, previews_name);
    if (previews || GetLastError() == ERROR_ACCESS_DENIED) {
        if (previews)
            CloseHandle(previews);
        ReleaseMutex(guard);
        CloseHandle(guard);
        return DirectoryLock::busy;
    }
    return DirectoryLock::held; // the guard stays owned until the process ends
}

bool find_lock_holder(LockHolder *) {
    // A named mutex does not say which process owns it.
    return false;
}
