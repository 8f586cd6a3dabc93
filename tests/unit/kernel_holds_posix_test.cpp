// The kernel's own holds and the other identities of a file, over texts
// shaped like the system's: the mount table, /proc/swaps, /proc/net/unix,
// an overlay's options; and the lookup's record that carries them.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/linux/kernel_facts.h"
#include "platform/linux/lookup.h"
#include "platform/linux/overlay.h"
#include "platform/linux/proc.h"
#include "platform/linux/remote_sources.h"
#include "platform/linux/socket_inodes.h"
#include "report/failure.h"
#include "temp_dir.h"

namespace quorvel::platform {
namespace {

using linux_mounts::parse_mountinfo;

// id parent major:minor root point options - type source super-options
const std::string kMounts =
    "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
    "30 22 0:40 / /srv/data rw - tmpfs none rw\n"
    "31 30 0:41 / /srv/data/cache rw - tmpfs none rw\n"
    "32 22 7:0 / /mnt/x rw - ext4 /dev/loop0 rw\n"
    "33 22 7:0 /sub /srv/bound rw - ext4 /dev/loop0 rw\n"
    "34 22 0:42 / /srv/database rw - tmpfs none rw\n"
    // Mounted on a folder that a later mount hides: not within /srv/data now.
    "35 99 0:43 / /srv/data/old rw - proc proc rw\n";

// Builds a folder target with only its path and placement set; the cases pass 30 with root true
// for /srv/data because mount 30's point is /srv/data, and a mount id with root false for folders
// that merely sit inside a mount.
Target folder(const std::string& path, std::optional<std::uint64_t> mount, bool root) {
    Target t;
    t.absolute = path;
    t.kind = TargetKind::folder;
    t.placement.mount_id = mount;
    t.placement.mount_root = root;
    return t;
}

// A target's uses must equal the expected list in order, so each expected list follows the mount
// table's order: for /srv that is mounts 30, 31, 33 and 34. Mount 35 is left out because its
// parent id 99 is in no line.
TEST(MountUsesTest, MountsAndMountedDevicesAreTheKernelsHolds) {
    Target device;
    device.absolute = "/dev/loop0";
    device.kind = TargetKind::device;
    // makedev(7, 0) matches the 7:0 field of mounts 32 and 33, so the device is reported at both
    // points even though mount 33 shows only its /sub folder.
    device.placement.device = makedev(7, 0);
    Target idle_device = device;
    // No line of kMounts carries 7:1, so this device must yield no uses.
    idle_device.placement.device = makedev(7, 1);
    Target file;
    file.absolute = "/srv/data/cache";  // a name of a mount point, but a file's: no folder is mounted on
    const struct {
        const char* label;
        Target target;
        std::vector<std::string> uses;
    } cases[] = {
        {"a folder mounted on, with a mount below it",
         folder("/srv/data", 30, true),
         {"mount point of tmpfs", "mount point of tmpfs at /srv/data/cache"}},
        {"a folder with a mount below it",
         folder("/srv", 22, false),
         {"mount point of tmpfs at /srv/data", "mount point of tmpfs at /srv/data/cache",
          "mount point of ext4 at /srv/bound", "mount point of tmpfs at /srv/database"}},
        {"a name is no prefix of another's", folder("/srv/data/cach", 30, false), {}},
        {"a plain folder", folder("/home", 22, false), {}},
        {"a mounted device, by its number, wherever mounted", device, {"mounted at /mnt/x", "mounted at /srv/bound"}},
        {"a device that is not mounted", idle_device, {}},
        {"a file", file, {}},
    };
    // The table is parsed once and shared by every case, since mount_uses only reads it.
    const auto mounts = parse_mountinfo(kMounts);
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case's label to any failure inside this loop iteration, so a
        // failure names its row.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(linux_remote::mount_uses(mounts, c.target), c.uses);
    }
}

// Each case gives a mount's super options and the layer folders expected from them. Escaped commas
// and colons stay in the names as plain characters. A "::" ends the named lower layers, so the
// data-only layers after it do not appear. Each lowerdir+= option adds one layer whose colons are
// taken literally, and datadir+= adds nothing to the lowers.
TEST(OverlayLayersTest, TheLayerFoldersAreReadFromTheMountsOptions) {
    const struct {
        const char* label;
        std::string options;
        std::optional<std::string> upper;
        std::vector<std::string> lower;
    } cases[] = {
        {"upper and lowers", "rw,lowerdir=/l1:/l2,upperdir=/u,workdir=/w,uuid=on", "/u", {"/l1", "/l2"}},
        {"read-only: lowers only", "ro,lowerdir=/a:/b", std::nullopt, {"/a", "/b"}},
        {"escaped separators stay in the names",
         "rw,lowerdir=/lo\\,w 1:/l\\:2,upperdir=/u\\,p",
         "/u,p",
         {"/lo,w 1", "/l:2"}},
        {"data-only layers are shown by no name", "ro,lowerdir=/l1::/data1::/data2", std::nullopt, {"/l1"}},
        {"one option per layer", "rw,lowerdir+=/l1,lowerdir+=/l:2,datadir+=/d,upperdir=/u", "/u", {"/l1", "/l:2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // layers_of is given only the options text, so these cases need no files on disk.
        const auto layers = linux_overlay::layers_of(c.options);
        EXPECT_EQ(layers.upper, c.upper);
        EXPECT_EQ(layers.lower, c.lower);
    }
}

// The file in the layer that shows through: the topmost that has it, and
// only while it is the file the overlay describes.
TEST(OverlayLayersTest, TheFileIsFoundInTheTopmostLayerThatHasIt) {
    testing::TempDir dir;
    const std::string upper = dir.dir("upper"), lower = dir.dir("lower"), under = dir.dir("under");
    dir.dir("lower/sub");
    dir.dir("under/sub");
    // The same relative path exists in two lower layers; lower is named before under in lowerdir,
    // so lower's copy is the one expected.
    std::ofstream(under + "/sub/f") << "old";
    std::ofstream(lower + "/sub/f") << "shown";
    // This file exists only in the upper layer, so it must be found there with no lower layer
    // consulted.
    std::ofstream(upper + "/g") << "new";
    linux_mounts::MountLine mount;
    mount.point = "/merged";
    mount.root = "/";
    // The layer folders are real temporary folders, while the merged point /merged and workdir /w
    // are names only; layer_file works from these options and does not need a mounted overlay.
    mount.super_options = "rw,lowerdir=" + lower + ":" + under + ",upperdir=" + upper + ",workdir=/w";
    struct stat shown {
    }, g{};
    // The stat of the layer file stands for the stat seen through the merged path; layer_file
    // answers with that layer file's device and inode as a FileId.
    ASSERT_EQ(::stat((lower + "/sub/f").c_str(), &shown), 0);
    ASSERT_EQ(::stat((upper + "/g").c_str(), &g), 0);

    EXPECT_EQ(linux_overlay::layer_file(shown, "/merged/sub/f", mount),
              linux_proc::to_file_id(shown.st_dev, shown.st_ino));
    EXPECT_EQ(linux_overlay::layer_file(g, "/merged/g", mount), linux_proc::to_file_id(g.st_dev, g.st_ino));
    // A bind mount of a folder of the overlay.
    linux_mounts::MountLine bound = mount;
    // With root /sub and point /elsewhere, the path /elsewhere/f maps to /sub/f inside the
    // overlay, and from there to lower/sub/f.
    bound.root = "/sub";
    bound.point = "/elsewhere";
    EXPECT_EQ(linux_overlay::layer_file(shown, "/elsewhere/f", bound),
              linux_proc::to_file_id(shown.st_dev, shown.st_ino));

    struct stat changed = shown;
    ++changed.st_ctim.tv_nsec;  // not the file the overlay describes
    // A ctime that differs by one nanosecond is enough for the layer file to be refused.
    EXPECT_EQ(linux_overlay::layer_file(changed, "/merged/sub/f", mount), std::nullopt);
    EXPECT_EQ(linux_overlay::layer_file(shown, "/merged/sub/none", mount), std::nullopt) << "in no layer";
    EXPECT_EQ(linux_overlay::layer_file(shown, "/other/sub/f", mount), std::nullopt) << "not through this mount";
    // Dropping lowerdir leaves only the upper layer, which has no sub/f, so the file that was
    // found before can no longer be placed.
    mount.super_options = "rw,upperdir=" + upper;
    EXPECT_EQ(linux_overlay::layer_file(shown, "/merged/sub/f", mount), std::nullopt) << "its layer not named";
}

TEST(KernelFactsTest, SwapAreasAndBoundSocketsAreReadFromTheKernelsLists) {
    // The header line is skipped, the \040 escape in a path becomes a space, and the columns may
    // be separated by tabs or by runs of spaces; only the name and the type are kept.
    EXPECT_EQ(linux_lookup::swap_areas("Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n"
                                       "/swap\\040file\t\t\t\tfile\t\t8188\t0\t-2\n"
                                       "/dev/vdb2                               partition\t1048572\t0\t-3\n"),
              (std::vector<linux_lookup::SwapArea>{{"/swap file", "file"}, {"/dev/vdb2", "partition"}}));
    // Both /run/app.sock lines match whatever their other columns hold. The abstract name, the
    // line with no path and /run/app.sock.old must not match, since a name counts only when it is
    // the whole path.
    const std::string unix_sockets =
        "Num       RefCount Protocol Flags    Type St Inode Path\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 31337 /run/app.sock\n"
        "0000000000000000: 00000003 00000000 00000000 0001 03 31338 /run/app.sock\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 4242 @abstract\n"
        "0000000000000000: 00000002 00000000 00000000 0002 01 4243\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 4244 /run/app.sock.old\n";
    // The inodes come back in the list's order, with each matching line given once.
    EXPECT_EQ(linux_sockets::bound_by_name(unix_sockets, {"/run/app.sock"}),
              (std::vector<unsigned long long>{31337, 31338}));
    EXPECT_TRUE(linux_sockets::bound_by_name(unix_sockets, {"/run/other"}).empty());
}

// What the lookup found travels to the analysis whole.
TEST(LookupRecordTest, PlacementAndLayersSurviveTheRecord) {
    Target t;
    t.absolute = "/srv/f";
    t.id = FileId{41, 7};
    t.placement.mount_id = 123;
    t.placement.mount_root = true;
    t.placement.device = makedev(7, 3);
    t.placement.swap = true;
    t.layer_ids = {FileId{65024, 99}, FileId{65025, 5}};
    t.layers_unknown = true;
    // Every placement field and both layer fields are set to values other than the defaults, so a
    // field lost between encode and decode fails its own check.
    const auto decoded = linux_lookup::decode(linux_lookup::encode(t));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->placement.mount_id, t.placement.mount_id);
    EXPECT_TRUE(decoded->placement.mount_root);
    EXPECT_EQ(decoded->placement.device, t.placement.device);
    EXPECT_TRUE(decoded->placement.swap);
    EXPECT_EQ(decoded->layer_ids, t.layer_ids);
    EXPECT_TRUE(decoded->layers_unknown);
    // A default Target must come back with every optional empty and every flag false, so no value
    // is made up for it.
    const auto bare = linux_lookup::decode(linux_lookup::encode(Target{}));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->placement.mount_id || bare->placement.device || bare->placement.swap || bare->layers_unknown);
    EXPECT_TRUE(bare->layer_ids.empty());
}

// A path that may not be looked up is its own error, never a missing one.
TEST(LookupRecordTest, APathThatMayNotBeLookedUpIsDeniedNotMissing) {
    // The path carries an escape character; the failure text must show it as the four characters
    // \x1b, not as the raw byte.
    const std::string path = "/home/ann/private/\x1b[2Jreport";
    try {
        // decode must throw for a failure record and never return; reaching FAIL means it
        // returned.
        linux_lookup::decode(linux_lookup::encode_failure('D', path));
        FAIL() << "no failure";
    } catch (const TargetDenied& e) {
        // failure_of turns the TargetDenied into a denied failure whose text starts "Permission
        // denied: ".
        const report::Failure failure = report::failure_of(e, report::Doing::checking);
        EXPECT_EQ(failure.kind, report::Failure::Kind::denied);
        EXPECT_EQ(failure.text, "Permission denied: /home/ann/private/\\x1b[2Jreport");
    }
    // The same path encoded with 'M' must throw TargetMissing instead, so the two failures stay
    // apart.
    EXPECT_THROW(linux_lookup::decode(linux_lookup::encode_failure('M', path)), TargetMissing);
}

// The kernel's lists are read within the scan's time: past it, what is
// left is said, never taken for nothing.
TEST(KernelUsesTest, TheLoopDevicesAreReadWithinTheScansTime) {
    testing::TempDir dir;
    const std::string block = dir.dir("block");
    for (int i = 0; i < 3; ++i) {
        // Three loop devices under the fake block folder each give the target as their backing
        // file, followed by a line feed.
        std::filesystem::create_directories(block + "/loop" + std::to_string(i) + "/loop");
        std::ofstream(block + "/loop" + std::to_string(i) + "/loop/backing_file") << dir.path() << "/img\n";
    }
    Target t;
    t.absolute = dir.path() + "/img";
    // The Places put proc, block and dev in temporary folders and name smbstatus as the program to
    // run.
    linux_remote::LinuxRemoteSources sources(system_program_runner(),
                                             linux_remote::Places{dir.dir("proc"), block, dir.dir("dev"), "smbstatus"});
    // With 20 seconds to spare, all three backing files are read and each loop device becomes a
    // kernel hold.
    const RemoteLook in_time = sources.look(t, {}, ScanControl::within(std::chrono::seconds(20)));
    EXPECT_EQ(in_time.kernel.size(), 3u);
    EXPECT_TRUE(in_time.unread.empty());
    // A negative time limit has already run out, so no file is read. The three unread devices are
    // reported in one sentence with their count, rather than as no holds.
    const RemoteLook late = sources.look(t, {}, ScanControl::within(std::chrono::milliseconds(-1)));
    EXPECT_TRUE(late.kernel.empty());
    EXPECT_EQ(late.unread,
              std::vector<std::string>{"the backing files of 3 loop devices could not be read (not reached in time)"});
}

}  // namespace
}  // namespace quorvel::platform
