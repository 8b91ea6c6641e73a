#include "renames.h"

#include "directory-win32.h"
#include "directory.h"
#include "system_function-win32.h"
#include "windows_error-win32.h"

#include <cerrno>
#include <cstring>
#include <windows.h>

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

RenameOutcome rename_without_replacing(const char *old_name, const char *new_name) {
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
