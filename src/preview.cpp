#include "preview.h"

#include "files.h"

#include <cerrno>

namespace {

bool exists_now(const PreviewedRenames &done, const std::string &name) {
    if (done.created.count(name))
        return true;
    return !done.removed.count(name) && name_exists(name.c_str());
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
    if (pair && (done.created.count(new_name) || !proven_same_file(old_name, new_name))) {
        outcome.failure = EEXIST;
        return outcome;
    }
    if ((outcome.failure = refusal_to_change(old_name)) != 0) {
        outcome.under_both_names = pair;
        return outcome;
    }
    done.removed.insert(old_name);
    done.created.erase(old_name);
    done.created.insert(new_name);
    done.removed.erase(new_name);
    return outcome;
}
