#include "preview.h"

#include "files.h"

#include <cerrno>

namespace {

bool exists_now(const PreviewedRenames &done, const char *name) {
    if (name_set_contains(done.created, name))
        return true;
    return !name_set_contains(done.removed, name) && name_exists(name);
}

} // namespace

RenameOutcome preview_rename(PreviewedRenames &done, const char *old_name, const char *new_name) {
    // In the order the system checks them: the directory and its
    // filesystem, the old name, the new name, then the right to change them.
    RenameOutcome outcome;
    if ((outcome.failure = refusal_before_lookup()) != 0)
        return outcome;
    if (!exists_now(done, old_name)) {
        outcome.failure = ENOENT;
        return outcome;
    }
    // The real run completes a pair that the filesystem proves, by removing
    // the old name: the same rights decide, and where they refuse, the
    // frame stays under both names.
    const bool pair = exists_now(done, new_name);
    if (pair &&
        (name_set_contains(done.created, new_name) || !proven_same_file(old_name, new_name))) {
        outcome.failure = EEXIST;
        return outcome;
    }
    if ((outcome.failure = refusal_to_change(old_name)) != 0) {
        outcome.under_both_names = pair;
        return outcome;
    }
    name_set_insert(done.removed, old_name);
    name_set_erase(done.created, old_name);
    name_set_insert(done.created, new_name);
    name_set_erase(done.removed, new_name);
    return outcome;
}
