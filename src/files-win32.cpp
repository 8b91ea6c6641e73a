#include "files.h"

#include "console_text-win32.h"
#include "error_text.h"
#include "system_function-win32.h"
#include "windows_error-win32.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <windows.h>

#include <shellapi.h>

namespace {

// GetFileInformationByHandleEx's FileIdInfo (Windows 8 and later): the
// 128-bit file ID, which ReFS and other filesystems need, since their 64-bit
// index may not tell files apart. Looked up at run time, so that the tool
// still starts on Windows versions without it.
struct FileIdInfo {
    ULONGLONG volume_serial;
    BYTE file_id[16];
};
const int file_id_info_class = 18;
using GetInformationEx = BOOL(WINAPI *)(HANDLE, int, LPVOID, DWORD);

GetInformationEx get_information_ex() {
    static const GetInformationEx function =
        system_function<GetInformationEx>("kernel32.dll", "GetFileInformationByHandleEx");
    return function;
}

// What the filesystem says of one name: a plain file (no folder, no
// symbolic link or other reparse point), where it is and how many names it has.
struct Identity {
    bool plain_file = false;
    BY_HANDLE_FILE_INFORMATION information{};
    bool has_file_id = false;
    FileIdInfo file_id{};
};

// 0, or the system's error when the name could not be opened to be asked.
DWORD identify(const char *name, Identity *identity) {
    // A folder opens too (backup semantics), and shows as no plain file.
    HANDLE file = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    const BOOL known = GetFileInformationByHandle(file, &identity->information);
    GetInformationEx ex = get_information_ex();
    identity->has_file_id =
        ex && ex(file, file_id_info_class, &identity->file_id, sizeof identity->file_id);
    CloseHandle(file);
    const DWORD attributes = identity->information.dwFileAttributes;
    identity->plain_file =
        !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    return known ? 0 : GetLastError();
}

bool no_such_name(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool usable_index(const BY_HANDLE_FILE_INFORMATION &information) {
    const DWORD high = information.nFileIndexHigh, low = information.nFileIndexLow;
    return (high != 0 || low != 0) && !(high == 0xFFFFFFFF && low == 0xFFFFFFFF);
}

bool usable_file_id(const FileIdInfo &id) {
    static const BYTE none[16] = {}, invalid[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(id.file_id, none, 16) != 0 && std::memcmp(id.file_id, invalid, 16) != 0;
}

} // namespace

// One file under both names: plain files on one volume with one non-zero
// file index (and one 128-bit file ID where the system has it), and at least
// two names. A name with a volume mounted on it is a reparse point, which is
// never the frame.
SameFileProof proven_same_file(const char *old_name, const char *new_name) {
    SameFileProof proof;
    Identity old_identity, new_identity;
    DWORD error = identify(old_name, &old_identity);
    if (error == 0)
        error = identify(new_name, &new_identity);
    if (error != 0) {
        // A name that is not there is simply not the frame.
        proof.failure = no_such_name(error) ? 0 : reason_of_windows_error(error);
        return proof;
    }
    if (!old_identity.plain_file || !new_identity.plain_file)
        return proof;
    const BY_HANDLE_FILE_INFORMATION &a = old_identity.information, &b = new_identity.information;
    if (a.dwVolumeSerialNumber != b.dwVolumeSerialNumber || !usable_index(a) ||
        a.nFileIndexHigh != b.nFileIndexHigh || a.nFileIndexLow != b.nFileIndexLow ||
        a.nNumberOfLinks < 2 || b.nNumberOfLinks < 2)
        return proof;
    if (old_identity.has_file_id != new_identity.has_file_id)
        return proof;
    proof.proven =
        !old_identity.has_file_id ||
        (usable_file_id(old_identity.file_id) &&
         old_identity.file_id.volume_serial == new_identity.file_id.volume_serial &&
         std::memcmp(old_identity.file_id.file_id, new_identity.file_id.file_id, 16) == 0);
    return proof;
}

namespace {

// The wide form of a command-line argument, whose ANSI form (`argument`) has
// lost the letters outside the ANSI code page: the argument of the wide
// command line that converts to it. Null when none does.
const wchar_t *wide_argument(const char *argument) {
    using SplitCommandLine = decltype(&CommandLineToArgvW);
    // Loaded only for this: most runs never need it.
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    const SplitCommandLine split =
        shell ? system_function<SplitCommandLine>("shell32.dll", "CommandLineToArgvW") : nullptr;
    int count = 0;
    wchar_t **arguments = split ? split(GetCommandLineW(), &count) : nullptr;
    static char converted[32768];
    for (int i = 1; arguments && i < count; ++i) {
        const int length = WideCharToMultiByte(CP_ACP, 0, arguments[i], -1, converted,
                                               sizeof converted, nullptr, nullptr);
        if (length > 0 && std::strcmp(converted, argument) == 0)
            return arguments[i]; // kept for the rest of the run
    }
    return nullptr;
}

} // namespace

bool enter_folder(const char *folder) {
    const wchar_t *wide = wide_argument(folder);
    if (!wide)
        return false;
    const DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           SetCurrentDirectoryW(wide);
}

bool enter_folder_of_file(const char *file) {
    const wchar_t *wide = wide_argument(file);
    if (!wide)
        return false;
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    static wchar_t folder[32768];
    wchar_t *name = nullptr;
    const DWORD length = GetFullPathNameW(wide, sizeof folder / sizeof folder[0], folder, &name);
    if (length == 0 || length >= sizeof folder / sizeof folder[0] || !name || name == folder)
        return false;
    // The name cut off after its last backslash
    // (C:\frames\ from C:\frames\ramka1000.bin).
    *name = L'\0';
    return SetCurrentDirectoryW(folder) != 0;
}

bool working_directory_name(char *name, int size) {
    static wchar_t wide[32768];
    const DWORD length = GetCurrentDirectoryW(sizeof wide / sizeof wide[0], wide);
    return length > 0 && length < sizeof wide / sizeof wide[0] && console_text(wide, name, size);
}

DirectoryOpening open_working_directory() {
    // Names are relative to the working directory, which a Windows process
    // holds open itself; the lock goes by its name.
    return {};
}

RenameOutcome rename_without_replacing(WayChoice &, const char *old_name, const char *new_name) {
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces an existing
    // file; with MOVEFILE_WRITE_THROUGH it returns once the new name is on
    // the disk. For two names of one file it may fail, or report success and
    // leave both. Either way the old name goes only once the filesystem shows
    // both as one file.
    RenameOutcome outcome;
    outcome.failure = MoveFileExA(old_name, new_name, MOVEFILE_WRITE_THROUGH)
                          ? 0
                          : reason_of_windows_error(GetLastError());
    // A success that left the old name was no rename at all.
    if (outcome.failure == 0) {
        const NameLookup left = look_up_name(old_name);
        if (left.exists)
            outcome.failure = EEXIST;
        else if (left.failure != 0)
            outcome.failure = left.failure;
    }
    if (outcome.failure == EEXIST) {
        const SameFileProof proof = proven_same_file(old_name, new_name);
        if (proof.proven) {
            // Already gone: another run removed it, and the frame is under
            // its new name as it is to be.
            if (DeleteFileA(old_name) || GetLastError() == ERROR_FILE_NOT_FOUND)
                outcome.failure = 0;
            else
                outcome = {EACCES, true};
        } else if (proof.failure != 0) {
            outcome.failure = proof.failure;
        }
    }
    return outcome;
}

DurabilityFailure make_renames_durable(const char *) {
    // Each rename was written through as it was made; the transcript, when
    // it is a file, is flushed to the disk with them.
    DurabilityFailure failure;
    std::fflush(stdout);
    HANDLE transcript = GetStdHandle(STD_OUTPUT_HANDLE);
    if (transcript != INVALID_HANDLE_VALUE && transcript != nullptr &&
        GetFileType(transcript) == FILE_TYPE_DISK && !FlushFileBuffers(transcript) &&
        GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_INVALID_FUNCTION)
        failure.transcript = reason_of_windows_error(GetLastError());
    return failure;
}

NameLookup look_up_name(const char *name) {
    NameLookup found;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(name, GetFileExInfoStandard, &data)) {
        found.exists = true;
        found.regular_file =
            !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        found.empty = found.regular_file && data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
    } else if (!no_such_name(GetLastError())) {
        found.failure = reason_of_windows_error(GetLastError());
    }
    return found;
}

DirectoryRefusals directory_refusals() {
    // A Windows directory tells nothing of this in advance: a read-only
    // share or a denying access list shows only when the rename is tried.
    return DirectoryRefusals();
}

int refusal_to_change(const DirectoryRefusals &, const char *old_name, bool) {
    // A frame that another program holds open without letting it go (an
    // acquisition program still writing, a viewer) shows when it is opened
    // for deletion with every sharing allowed, which is what a rename does.
    // A folder's access list or a read-only share shows only at the rename.
    HANDLE frame = CreateFileA(
        old_name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (frame != INVALID_HANDLE_VALUE) {
        CloseHandle(frame);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? in_use_by_another_program : 0;
}

int directory_refusal(int *unchecked) {
    // A folder's access list and a read-only share show only at the rename.
    *unchecked = 0;
    return 0;
}

bool flags_can_be_seen() {
    // A file's read-only attribute is asked of the file itself.
    return true;
}

OutputFile output_file() {
    // Windows says no file identity here that a redirection shows.
    return OutputFile();
}

bool output_is_the_file(const OutputFile &, const NameLookup &) {
    return false;
}

DirectoryRead read_directory_names(int, void (*)(void *, const char *, ListedKind), void *) {
    // Each name is looked up by itself instead.
    return DirectoryRead();
}

bool find_name_in_another_case(const char *, int, int, char *, int, int *failure) {
    *failure = 0;
    // Windows names ignore case: the frame is found under either.
    return false;
}
