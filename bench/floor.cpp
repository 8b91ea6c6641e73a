// The floors renumber is measured against: the same 999 no-replace renames of
// a run from 1000 and, unless told --quiet, the same transcript bytes in the
// same number of writes (one per line end), with nothing else around them.
// With --link each rename is a hard link and an unlink, as on filesystems
// without the atomic no-replace rename (FUSE). Like renumber it makes the
// renames durable by the filesystem's statfs type: fsync of the directory at
// the end on ext4, xfs, btrfs and tmpfs (after the transcript's fsync when
// the transcript is a file on the same filesystem); syncfs after every rename
// and, at the end, fsync of the directory and syncfs on the kernel's vfat;
// fsync of the directory and syncfs at the end elsewhere; and fsync of
// standard output when it is a file. --no-sync leaves all of it out, which
// measures what it costs; --syncfs adds syncfs at the end everywhere, as
// renumber did before it went by type (what waits for other programs' data
// on the same drive).
//
// --undo renames the three-digit names back, with the undo's transcript.
// --rerun makes the same renames in a folder where every frame is under its
// new name already: each fails, and the new name is looked up to count the
// frame. --dry-run renames nothing: it looks up both names of each frame and
// reads the frame's flags (immutable, append-only), the checks a dry run
// cannot do without, and syncs nothing. --prompt takes the directory's lock,
// reads its names once, writes the banner and the first wait's line to the
// terminal and waits for one key: the time to the first prompt.
// --look-up-first looks both names of every frame up before the renames, as
// the checks before the key must in a directory too big to read whole.

#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

void write_all(const char *bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(1, bytes, size);
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

int main(int argc, char **argv) {
    bool quiet = false, by_link = false, sync = true, old_syncfs = false, undo = false,
         rerun = false, dry_run = false, prompt = false, look_up_first = false;
    for (int i = 1; i < argc; ++i) {
        sync = sync && std::strcmp(argv[i], "--no-sync") != 0;
        quiet = quiet || std::strcmp(argv[i], "--quiet") == 0;
        by_link = by_link || std::strcmp(argv[i], "--link") == 0;
        old_syncfs = old_syncfs || std::strcmp(argv[i], "--syncfs") == 0;
        undo = undo || std::strcmp(argv[i], "--undo") == 0;
        rerun = rerun || std::strcmp(argv[i], "--rerun") == 0;
        dry_run = dry_run || std::strcmp(argv[i], "--dry-run") == 0;
        prompt = prompt || std::strcmp(argv[i], "--prompt") == 0;
        look_up_first = look_up_first || std::strcmp(argv[i], "--look-up-first") == 0;
    }
    sync = sync && !dry_run;
    // renumber opens the directory once before the renames and takes the
    // rule from its statfs type.
    const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool each_rename = false, whole_filesystem = true;
    struct statfs filesystem;
    if (sync && fstatfs(directory, &filesystem) == 0) {
        switch (static_cast<unsigned long>(filesystem.f_type)) {
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            whole_filesystem = false;
            break;
        case MSDOS_SUPER_MAGIC:
            each_rename = true;
            break;
        default:
            break;
        }
    }
    whole_filesystem = whole_filesystem || old_syncfs;
    char line[64];
    int n = std::snprintf(line, sizeof line, "zakres ramek: 1000 - 2000\r\n");
    if (!quiet)
        write_all(line, static_cast<size_t>(n));
    if (prompt) {
        // What the first wait cannot do without: the directory's lock, one
        // read of its names (which frames are there, for what is said
        // before the key), and the terminal set to take one key.
        if (directory < 0 || flock(directory, LOCK_EX | LOCK_NB) != 0)
            return 1;
        DIR *names = fdopendir(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!names)
            return 1;
        while (readdir(names))
            continue;
        closedir(names);
        const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
        struct termios before, one_key;
        if (terminal < 0 || tcgetattr(terminal, &before) != 0)
            return 1;
        one_key = before;
        // Ctrl+C too is a key here: a benchmark run in the background has
        // SIGINT ignored, and the terminal would swallow it.
        one_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        const char wait_line[] = "renumber: press a key to rename frames 1000 to 1998";
        char key;
        if (tcsetattr(terminal, TCSAFLUSH, &one_key) != 0 ||
            write(terminal, wait_line, sizeof wait_line - 1) < 0 || read(terminal, &key, 1) < 0)
            return 1;
        tcsetattr(terminal, TCSAFLUSH, &before);
        return 0;
    }
    if (look_up_first) {
        for (int frame = 1000; frame <= 1998; ++frame) {
            char name[16];
            struct stat info;
            std::snprintf(name, sizeof name, "ramka%04d.bin", frame);
            fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW);
            std::snprintf(name, sizeof name, "ramka%03d.bin", frame % 1000);
            fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW);
        }
    }
    for (int frame = 1000; frame <= 1998; ++frame) {
        char old_name[16], new_name[16];
        std::snprintf(undo ? new_name : old_name, sizeof old_name, "ramka%04d.bin", frame);
        std::snprintf(undo ? old_name : new_name, sizeof new_name, "ramka%03d.bin", frame % 1000);
        if (!quiet) {
            if (frame == 1000)
                write_all("error0\r\n", 8);
            n = std::snprintf(line, sizeof line, ".nr ramki: %s\r\n", old_name);
            write_all(line, static_cast<size_t>(n));
            n = std::snprintf(line, sizeof line, "nr ramki: %s\r\n", new_name);
            write_all(line, static_cast<size_t>(n));
            char text[8];
            std::snprintf(text, sizeof text, "%d", frame);
            n = std::snprintf(line, sizeof line, "%s\r\n", text);
            write_all(line, static_cast<size_t>(n));
            for (int k = 0; k < 4; ++k) {
                n = std::snprintf(line, sizeof line, "%c [%d] \r\n", text[k], k);
                write_all(line, static_cast<size_t>(n));
            }
        }
        bool renamed = false;
        struct stat info;
        if (dry_run) {
            fstatat(directory, old_name, &info, AT_SYMLINK_NOFOLLOW);
            fstatat(directory, new_name, &info, AT_SYMLINK_NOFOLLOW);
            const int frame_file =
                openat(directory, old_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            int flags = 0;
            if (frame_file >= 0) {
                ioctl(frame_file, FS_IOC_GETFLAGS, &flags);
                close(frame_file);
            }
        } else if (by_link) {
            renamed = link(old_name, new_name) == 0 && unlink(old_name) == 0;
        } else {
            renamed = syscall(SYS_renameat2, AT_FDCWD, old_name, AT_FDCWD, new_name,
                              1 /* RENAME_NOREPLACE */) == 0;
        }
        if (rerun && !renamed)
            fstatat(directory, new_name, &info, AT_SYMLINK_NOFOLLOW);
        if (sync && each_rename && renamed)
            syncfs(directory);
    }
    if (sync) {
        struct stat out, here;
        const bool file = fstat(1, &out) == 0 && S_ISREG(out.st_mode);
        const bool first = file && !whole_filesystem && !each_rename &&
                           fstat(directory, &here) == 0 && here.st_dev == out.st_dev;
        if (first)
            fsync(1);
        fsync(directory);
        if (whole_filesystem)
            syncfs(directory);
        if (file && !first)
            fsync(1);
    }
    if (!quiet)
        write_all("koniec", 6);
    return 0;
}
