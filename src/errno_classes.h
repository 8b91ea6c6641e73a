#ifndef RENUMBER_ERRNO_CLASSES_H
#define RENUMBER_ERRNO_CLASSES_H

// The kinds of failure the POSIX code tells apart, by the system's reasons
// (errno values): each use names the kind it means instead of a list.

#include <cerrno>

// The call, or the flag asked of it, is not there (an older kernel, a FUSE
// filesystem without it): nothing was done, and another way may do it.
inline bool reason_is_not_supported(int reason) {
    // ENOTSUP is EOPNOTSUPP on Linux.
    return reason == EINVAL || reason == ENOSYS || reason == ENOTTY || reason == EOPNOTSUPP;
}

// A hard link refused: a filesystem without hard links, or a frame that
// may not be linked (EPERM), which the frame itself tells.
inline bool reason_may_mean_no_hard_links(int reason) {
    return reason == EPERM || reason == EOPNOTSUPP || reason == ENOSYS;
}

// About the names or the directory, which any other way of renaming would
// meet as well. A refusal (EPERM: an append-only or sticky directory, an
// immutable frame) is one: handed on, a link would pass where its unlink
// could not, and leave the frame under both names.
inline bool reason_is_about_the_names(int reason) {
    switch (reason) {
    case EPERM:
    case EBUSY:
    case EEXIST:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG:
    case EACCES:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
        return true;
    default:
        return false;
    }
}

// An answer that may pass: the same call made again may well succeed (a
// signal, a reply lost or late, a moment without memory or locks). It says
// nothing lasting of the filesystem, so it never changes how later frames
// are renamed.
inline bool reason_may_pass(int reason) {
    switch (reason) {
    case EINTR:
    case EIO:
    case ESTALE:
    case ETIMEDOUT:
    case ENOMEM:
    case EAGAIN:
    case ENOBUFS:
    case ENOLCK:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ECANCELED:
    case EREMOTEIO:
        return true;
    default:
        return false;
    }
}

// What FUSE filesystems without fsyncdir, read-only filesystems and special
// files answer a sync: there is nothing the run could make durable there.
inline bool reason_is_nothing_to_sync(int reason) {
    return reason == EINVAL || reason == EROFS || reason == EOPNOTSUPP || reason == ENOSYS;
}

// A rights check's answer that refuses: no right (EACCES), a read-only
// filesystem (EROFS), an immutable directory (EPERM). Any other failure of
// the check (EIO, ENOMEM, ESTALE...) says nothing of the rights.
inline bool reason_is_a_refusal(int reason) {
    return reason == EACCES || reason == EROFS || reason == EPERM;
}

#endif
