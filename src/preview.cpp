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

int preview_rename(PreviewedRenames &done, const char *old_name, const char *new_name) {
    // In the order the system checks them: the directory and its
    // filesystem, the old name, the new name, then the right to change them.
    if (int refusal = refusal_before_lookup())
        return refusal;
    if (!exists_now(done, old_name))
        return ENOENT;
    if (exists_now(done, new_name))
        return EEXIST;
    if (int refusal = refusal_to_change(old_name))
        return refusal;
    done.removed.insert(old_name);
    done.created.erase(old_name);
    done.created.insert(new_name);
    done.removed.erase(new_name);
    return 0;
}
