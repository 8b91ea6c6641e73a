#ifndef RENUMBER_PREVIEW_H
#define RENUMBER_PREVIEW_H

#include <set>
#include <string>

// The renames a dry run has let succeed so far: what they took away and
// what they made, so that later renames of the same run see them.
struct PreviewedRenames {
    std::set<std::string> removed;
    std::set<std::string> created;
};

// Says how the rename would end without doing it: 0, or the errno-style code
// the real rename would fail with (a read-only filesystem, no file of the
// old name, a file of the new name, a directory the user may not change). A
// rename that would succeed is recorded in `done`.
int preview_rename(PreviewedRenames &done, const char *old_name, const char *new_name);

#endif
