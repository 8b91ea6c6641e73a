#include "permissions.h"

#include "error_text.h"

#include <windows.h>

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
