#ifndef RENUMBER_PREVIEW_H
#define RENUMBER_PREVIEW_H

#include "name_set.h"
#include "permissions.h"
#include "renames.h"

// The renames a dry run has let succeed so far: what they took away and
// what they made, so that later renames of the same run see them.
struct PreviewedRenames {
    NameSet removed;
    NameSet created;
    // Whether the first frame's preview has asked the directory's part of
    // the checks (and said what it cannot see).
    bool directory_asked = false;
    DirectoryRefusals directory;
};

// Says how the rename would end without doing it: renamed, or the reason the
// real rename would fail with (a read-only filesystem, no file of the old
// name, a file of the new name, a directory or frame that may not be
// changed). A frame already under both names as one file (a run cut between
// the two steps of a rename) would be completed. A rename that would succeed
// is recorded in `done`.
RenameOutcome preview_rename(PreviewedRenames &done, const char *old_name, const char *new_name);

#endif
