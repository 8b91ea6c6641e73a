// The floors renumber is measured against: the same 999 no-replace renames of
// a run from 1000 and, unless told --quiet, the same transcript bytes in the
// same number of writes (one per line end), with nothing else around them.
// With --link each rename is a hard link and an unlink, as on filesystems
// without the atomic no-replace rename (FUSE). Like renumber it makes the
// renames durable by the filesystem's statfs type: fsync of the directory at
// the end on ext4, xfs, btrfs and tmpfs; syncfs after every rename and, at
// the end, fsync of the directory and syncfs on the kernel's vfat; fsync of
// the directory and syncfs at the end elsewhere; and fsync of standard output
// when it is a file. --no-sync leaves all of it out, which measures what it
// costs; --syncfs adds syncfs at the end everywhere, as renumber did before
// it went by type (what waits for other programs' data on the same drive).

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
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
    bool quiet = false, by_link = false, sync = true, old_syncfs = false;
    for (int i = 1; i < argc; ++i) {
        sync = sync && std::strcmp(argv[i], "--no-sync") != 0;
        quiet = quiet || std::strcmp(argv[i], "--quiet") == 0;
        by_link = by_link || std::strcmp(argv[i], "--link") == 0;
        old_syncfs = old_syncfs || std::strcmp(argv[i], "--syncfs") == 0;
    }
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
    for (int frame = 1000; frame <= 1998; ++frame) {
        char old_name[16], new_name[16];
        std::snprintf(old_name, sizeof old_name, "ramka%04d.bin", frame);
        std::snprintf(new_name, sizeof new_name, "ramka%03d.bin", frame % 1000);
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
        bool renamed;
        if (by_link) {
            renamed = link(old_name, new_name) == 0 && unlink(old_name) == 0;
        } else {
            renamed = syscall(SYS_renameat2, AT_FDCWD, old_name, AT_FDCWD, new_name,
                              1 /* RENAME_NOREPLACE */) == 0;
        }
        if (sync && each_rename && renamed)
            syncfs(directory);
    }
    if (sync) {
        fsync(directory);
        if (whole_filesystem)
            syncfs(directory);
        struct stat out;
        if (fstat(1, &out) == 0 && S_ISREG(out.st_mode))
            fsync(1);
    }
    if (!quiet)
        write_all("koniec", 6);
    return 0;
}
