// The search of a process's maps text for the regions of one file, as the
// scan of a file makes it: a line counts only where its device and inode
// are the file's, however often the inode's digits stand elsewhere.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>

#include "platform/linux/proc.h"

namespace quorvel::platform::linux_proc {
namespace {

const FileId kTarget = to_file_id(makedev(8, 1), 1234);

// Lines shaped as the kernel writes them, each holding the digits 1234
// somewhere other than as the target's inode.
const std::string kDecoys =
    "55d012340000-55d012341000 r--p 00001234 08:01 41234                      /usr/bin/suffix\n"
    "55d012341000-55d012342000 r--p 00000000 08:01 12345                      /usr/bin/prefix\n"
    "7f0000001000-7f0000002000 r--p 00000000 08:02 1234                       /mnt/other-device\n"
    "7f0000002000-7f0000003000 r--p 00000000 08:01 99                         /home/u/a 1234 b\n"
    "7f0000003000-7f0000004000 rw-p 00000000 00:00 0                          [heap] 1234 \n";

TEST(MapsSearch, FindsTheFileByDeviceAndInodeOnly) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> expected;
    };
    const std::string target = "7f0000005000-7f0000006000 r-xp 00000000 08:01 1234                       /data/t.bin";
    const Case cases[] = {
        {"no region of it", kDecoys, std::nullopt},
        {"after the decoys", kDecoys + target + "\n", "/data/t.bin"},
        {"first, no line before it", target + "\n" + kDecoys, "/data/t.bin"},
        {"last, no newline after it", kDecoys + target, "/data/t.bin"},
        {"deleted since, named as the kernel names it", kDecoys + target + " (deleted)\n", "/data/t.bin (deleted)"},
        {"an empty text", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = first_mapping_of(c.text, kTarget);
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quorvel::platform::linux_proc
