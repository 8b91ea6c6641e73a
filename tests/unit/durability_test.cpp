#include "durability-posix.h"

#include <gtest/gtest.h>
#include <linux/magic.h>

namespace {

// Each filesystem gets the syncs its power cuts called for; one the tool does
// not know (a squashfs, a type no one made) gets a sync after every rename,
// the safest, and is said to be unknown.
TEST(RenameSyncRule, EachFilesystemTypeGetsItsSyncs) {
#if RENUMBER_PORTABLE_POSIX
    GTEST_SKIP() << "the portable POSIX build knows no filesystem types (Linux's statfs types)";
#else
    struct Case {
        const char *name;
        unsigned long type;
        RenameSync sync;
        bool known;
    };
    const Case cases[] = {
        {"ext4", EXT4_SUPER_MAGIC, RenameSync::directory, true},
        {"xfs", XFS_SUPER_MAGIC, RenameSync::directory, true},
        {"btrfs", BTRFS_SUPER_MAGIC, RenameSync::directory, true},
        {"f2fs", F2FS_SUPER_MAGIC, RenameSync::directory, true},
        {"nfs", NFS_SUPER_MAGIC, RenameSync::directory, true},
        {"tmpfs", TMPFS_MAGIC, RenameSync::directory, true},
        {"fuse", FUSE_SUPER_MAGIC, RenameSync::directory_and_filesystem, true},
        {"overlayfs", OVERLAYFS_SUPER_MAGIC, RenameSync::directory_and_filesystem, true},
        {"vfat", MSDOS_SUPER_MAGIC, RenameSync::each_rename, true},
        {"exfat", EXFAT_SUPER_MAGIC, RenameSync::each_rename, true},
        {"udf", UDF_SUPER_MAGIC, RenameSync::each_rename, true},
        {"ntfs3", 0x7366746e, RenameSync::each_rename, true},
        {"cifs", CIFS_SUPER_MAGIC, RenameSync::directory_and_a_frame, true},
        {"smb2", SMB2_SUPER_MAGIC, RenameSync::directory_and_a_frame, true},
        {"squashfs", SQUASHFS_MAGIC, RenameSync::each_rename, false},
        {"no filesystem's", 0x12345678, RenameSync::each_rename, false},
        {"zero", 0, RenameSync::each_rename, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool known = !c.known;
        EXPECT_EQ(rename_sync_of_type(c.type, &known), c.sync);
        EXPECT_EQ(known, c.known);
    }
#endif
}

} // namespace
