// The checker's own files, and a scan short of descriptors, on real
// processes through quorvel-check.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "children.h"
#include "hostile.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// The checker's own program (and the lookup helper's, which runs while it
// looks the target up) is no hold of anyone's: free, or not verified where
// some process cannot be seen; and --wait returns at once.
TEST(OwnFilesTest, TheCheckersOwnProgramsAreFree) {
    // Copies of its own, which no other test runs meanwhile: another running
    // quorvel-check would hold the program, rightly.
    TempDir dir;
    const std::string built = QUORVEL_CHECK_PROGRAM;
    const std::string check = dir.path() + "/quorvel-check";
    const std::string helper = dir.path() + "/quorvel-lookup";
    const auto copy_options = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(built, check, copy_options);
    std::filesystem::copy_file(built.substr(0, built.rfind('/') + 1) + "quorvel-lookup", helper, copy_options);
    for (const std::string& target : {check, helper}) {
        SCOPED_TRACE(target);
        expect_free(run({check, target}));
        const Outcome waited = run({check, "--wait=30", target}, {}, 20s);
        ASSERT_FALSE(waited.timed_out) << "--wait on our own program did not return";
        expect_free(waited);
    }
}

// Short of descriptors, the scan cannot read a holder whose thread works in
// the folder: it is counted as not inspected ("could not be read"), never
// taken for gone, and the folder is not verified, never free.
TEST(ShortageTest, AProcessThatCouldNotBeReadLeavesTheFolderUnverified) {
    TempDir dir;
    const std::string folder = dir.dir("thread cwd");
    Child holder({"--thread-cwd", folder});
    ASSERT_TRUE(wait_until([&] { return some_task_works_in(holder.pid(), folder); }, 10s));
    // Enough descriptors for the lookup (its pipe), too few for the scan to
    // open a process, its threads and a thread at once; none taken by what
    // the test runner left open. In the sanitizer build, the type check of
    // a finished thread's state tests memory through a pipe of its own and,
    // short of descriptors, reports a mismatch that is none: it may print,
    // but must not end the check.
    const std::string limited =
        "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; export UBSAN_OPTIONS=\"${UBSAN_OPTIONS:-}:halt_on_error=0\"; "
        "ulimit -n 5 && exec \"$0\" \"$@\"";
    const Outcome text = run({"/bin/sh", "-c", limited, QUORVEL_CHECK_PROGRAM, folder});
    EXPECT_EQ(text.status, kUninspected) << text.out << text.err;
    EXPECT_TRUE(contains(text.out, kNotVerifiedStatus)) << text.out;
    EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(\(([a-z ]+, )*could not be read(, [a-z ]+)*\))")))
        << text.out;

    const Outcome json = run({"/bin/sh", "-c", limited, QUORVEL_CHECK_PROGRAM, "--json", folder});
    EXPECT_EQ(json.status, kUninspected) << json.out << json.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(json.out, m, std::regex(R"("unreadable":(\d+))"))) << json.out;
    EXPECT_GE(std::stoi(m[1]), 1) << json.out;

    // With descriptors enough, the same holder is found.
    const Outcome found = check(folder);
    EXPECT_EQ(found.status, kLocked) << found.out;
    EXPECT_TRUE(contains(found.out, listed(holder.pid()))) << found.out;
}

}  // namespace
}  // namespace quorvel::testing
