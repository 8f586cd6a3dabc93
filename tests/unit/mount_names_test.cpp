// The names a folder goes by, read from mount tables given as text.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "platform/linux/mount_names.h"

namespace quorvel::platform::linux_mounts {
namespace {

// /home is a file system of its own (8:2); the project folder is
// /home/u/proj, in that file system /u/proj.
const std::string kTable =
    "20 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "25 20 8:2 / /home rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
    // the folder itself bound elsewhere, and a folder above it
    "30 20 8:2 /u/proj /srv/proj rw - ext4 /dev/sda2 rw\n"
    "31 20 8:2 /u /srv/users rw - ext4 /dev/sda2 rw\n"
    // a subfolder bound elsewhere (a container's volume), with a space
    "32 20 8:2 /u/proj/sub /mnt/my\\040view rw - ext4 /dev/sda2 rw\n"
    // look-alikes: a sibling whose name starts the same, another device
    "33 20 8:2 /u/projX /mnt/x rw - ext4 /dev/sda2 rw\n"
    "34 20 8:3 /u/proj /mnt/other rw - ext4 /dev/sdb1 rw\n"
    // other file systems inside the folder, one inside the other, and one
    // listed before its parent (it was moved)
    "41 40 0:51 / /home/u/proj/build/deep rw - tmpfs tmpfs rw\n"
    "40 25 0:50 / /home/u/proj/build rw - tmpfs tmpfs rw\n"
    // a file system over the folder's own name elsewhere: not inside it
    "42 20 0:52 / /srv/proj2 rw - tmpfs tmpfs rw\n"
    "not a mount line\n"
    "21 20 0:20 / /proc rw,nosuid - proc proc rw\n";

TEST(MountNamesTest, ParsesFieldsEscapesAndTheFileSystemsOwnOptions) {
    const auto mounts = parse_mountinfo(kTable);
    ASSERT_EQ(mounts.size(), 11u);
    EXPECT_EQ(mounts[4].point, "/mnt/my view");
    EXPECT_EQ(mounts[4].root, "/u/proj/sub");
    EXPECT_EQ(mounts[1].id, 25u);
    EXPECT_EQ(mounts[1].parent, 20u);
    EXPECT_EQ(mounts[1].major_no, 8u);
    EXPECT_EQ(mounts[1].minor_no, 2u);
    EXPECT_EQ(mounts[0].fs_type, "ext4");  // past the optional fields
    EXPECT_EQ(mounts[10].fs_type, "proc");
    EXPECT_EQ(parse_mountinfo("7 1 0:1 /a\\134b /c rw - x y z")[0].root, "/a\\b");
}

TEST(MountNamesTest, EveryNameOfTheFolderAndOfWhatLiesBelowIt) {
    const auto mounts = parse_mountinfo(kTable);
    const auto at = locate(mounts, "/home/u/proj", makedev(8, 2));
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->path_in_fs, "/u/proj");
    const std::vector<FolderName> expected{
        {"/home/u/proj", true, 25},  {"/srv/proj", true, 30},           {"/srv/users/proj", true, 31},
        {"/mnt/my view", false, 32}, {"/home/u/proj/build", false, 40}, {"/home/u/proj/build/deep", false, 41},
    };
    EXPECT_EQ(folder_names(mounts, *at), expected);
    // A folder of another device than its mount's is not located.
    EXPECT_FALSE(locate(mounts, "/home/u/proj", makedev(8, 1)).has_value());
    // The root of a file system.
    const auto root = locate(mounts, "/home", makedev(8, 2));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->path_in_fs, "/");
    EXPECT_EQ(folder_names(mounts, *root).front(), (FolderName{"/home", true, 25}));
}

TEST(MountNamesTest, APathMatchesOnlyThroughTheMountThatGivesTheName) {
    const auto mounts = parse_mountinfo(kTable);
    const auto names = folder_names(mounts, *locate(mounts, "/home/u/proj", makedev(8, 2)));
    struct Row {
        const char* path;
        std::optional<std::uint64_t> mount;
        Match expected;
    } rows[] = {
        {"/home/u/proj", 25, Match::itself},
        {"/home/u/proj/a/b", 25, Match::below},
        {"/srv/users/proj/a", 31, Match::below},
        {"/mnt/my view", 32, Match::below},  // the subfolder, not the folder
        {"/mnt/my view/x", 32, Match::below},
        {"/home/u/proj/build/o.o", 40, Match::below},
        {"/home/u/proj/build/deep", 41, Match::below},
        // an old folder of the same name, hidden under a newer mount
        {"/home/u/proj", 20, Match::none},
        {"/home/u/proj/x", 99, Match::none},
        {"/home/u/projX", 25, Match::none},
        {"/mnt/x/a", 33, Match::none},
        {"/srv/proj2", 42, Match::none},
        // with no mount known, the name alone decides
        {"/home/u/proj", std::nullopt, Match::itself},
        {"/mnt/my view/x", std::nullopt, Match::below},
        {"/home/u/pro", std::nullopt, Match::none},
    };
    for (const Row& r : rows) EXPECT_EQ(match(names, r.path, r.mount), r.expected) << r.path;
}

TEST(MountNamesTest, AHardenedProcHidesProcessesFromOthersOnly) {
    const auto with = [](const std::string& options, const std::string& type = "proc") {
        return parse_mountinfo("20 1 8:1 / / rw - ext4 /dev/sda1 rw\n21 20 0:20 / /proc rw - " + type + " proc " +
                               options + "\n");
    };
    EXPECT_TRUE(proc_hides_processes(with("rw,hidepid=invisible"), false, {}));
    EXPECT_TRUE(proc_hides_processes(with("rw,hidepid=2"), false, {100}));
    EXPECT_TRUE(proc_hides_processes(with("rw,hidepid=ptraceable"), false, {}));
    EXPECT_FALSE(proc_hides_processes(with("rw,hidepid=2"), true, {}));
    EXPECT_FALSE(proc_hides_processes(with("rw,gid=42,hidepid=invisible"), false, {7, 42}));
    EXPECT_TRUE(proc_hides_processes(with("rw,gid=42,hidepid=invisible"), false, {7}));
    EXPECT_FALSE(proc_hides_processes(with("rw"), false, {}));
    EXPECT_FALSE(proc_hides_processes(with("rw,hidepid=off"), false, {}));
    EXPECT_FALSE(proc_hides_processes(with("rw,hidepid=0"), false, {}));
    EXPECT_FALSE(proc_hides_processes(with("rw,hidepid=2", "tmpfs"), false, {}));
    // The /proc on top decides.
    const auto stacked =
        parse_mountinfo("21 20 0:20 / /proc rw - proc proc rw,hidepid=2\n22 20 0:21 / /proc rw - proc proc rw\n");
    EXPECT_FALSE(proc_hides_processes(stacked, false, {}));
}

}  // namespace
}  // namespace quorvel::platform::linux_mounts
