#include "preview.h"

#include "directory.h"
#include "messages.h"

#include <cerrno>
#include <cstdio>

namespace {

// Whether a name is there as the run would find it by now; a lookup that
// fails for another reason than "no such file" is that name's failure.
NameLookup as_found_now(const PreviewedRenames &done, const char *name) {
    NameLookup found;
    if (name_set_contains(done.created, name))
        found.exists = true;
    else if (!name_set_contains(done.removed, name))
        found = look_up_name(name);
    return found;
}

} // namespace

RenameOutcome preview_rename(PreviewedRenames &done, const char *old_name, const char *new_name) {
    // In the order the system checks them: the directory and its
    // filesystem, the old name, the new name, then the right to change them.
    RenameOutcome outcome;
    // Asked once, with the first frame: the directory does not change in a
    // dry run. Said then too: what the verdicts cannot promise.
    if (!done.directory_asked) {
        done.directory_asked = true;
        done.directory = directory_refusals();
        if (!flags_can_be_seen())
            std::fputs(_("renumber: dry run: cannot see the folder's or frames' flags here "
                         "(immutable, append-only, on the filesystem underneath): a frame they "
                         "refuse is shown as renamed\n"),
                       stderr);
    }
    if ((outcome.failure = done.directory.before_lookup) != 0)
        return outcome;
    const NameLookup frame = as_found_now(done, old_name);
    if (frame.failure != 0 || !frame.exists) {
        outcome.failure = frame.failure != 0 ? frame.failure : ENOENT;
        return outcome;
    }
    // The real run completes a pair that the filesystem proves, by removing
    // the old name: the same rights decide, and where they refuse, the
    // frame stays under both names.
    const NameLookup taken = as_found_now(done, new_name);
    if (taken.failure != 0) {
        outcome.failure = taken.failure;
        return outcome;
    }
    if (taken.exists) {
        const SameFileProof proof = name_set_contains(done.created, new_name)
                                        ? SameFileProof()
                                        : proven_same_file(old_name, new_name);
        if (!proof.proven) {
            outcome.failure = proof.failure != 0 ? proof.failure : EEXIST;
            return outcome;
        }
    }
    if ((outcome.failure = refusal_to_change(done.directory, old_name, frame.regular_file)) != 0) {
        outcome.under_both_names = taken.exists;
        return outcome;
    }
    name_set_insert(done.removed, old_name);
    name_set_erase(done.created, old_name);
    name_set_insert(done.created, new_name);
    name_set_erase(done.removed, new_name);
    return outcome;
}
