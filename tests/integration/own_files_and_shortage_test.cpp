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

// In a pid namespace of its own under the outer /proc (unshare --pid
// without a /proc of its own) the checker's pid is not the one /proc gives
// it: still, its own working folder, and a file only it has open, are held
// by nobody.
TEST(OwnFilesTest, InAPidNamespaceUnderTheOuterProcTheCheckerIsNoHolder) {
    if (!is_root() || !std::filesystem::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
    TempDir dir;
    const std::string folder = dir.dir("own pid namespace");
    const std::string file = dir.file("own.txt");
    for (const std::string& target : {folder, file}) {
        SCOPED_TRACE(target);
        // The checker (the namespace's first process) works in the folder
        // and has the file open.
        const Outcome o =
            run({"/usr/bin/unshare", "--pid", "--fork", "/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\" 3<\"$3\"",
                 folder, QUORVEL_CHECK_PROGRAM, target, file});
        if (o.status == 1 && contains(o.err, "unshare")) GTEST_SKIP() << "no pid namespace here: " << o.err;
        expect_free(o);
        EXPECT_FALSE(contains(o.out, "quorvel-check")) << o.out;
    }
}

// There the number /proc gives a holder may belong to another process of
// the checker's own namespace: a release never ends that one in its place.
TEST(OwnFilesTest, InAPidNamespaceUnderTheOuterProcAReleaseEndsNoOtherProcess) {
    if (!is_root() || !std::filesystem::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root and unshare";
    TempDir dir;
    const std::string folder = dir.dir("held");
    Child holder({"--cwd", folder});
    // A process of the namespace is given the holder's number; the status
    // says whether it outlived the release.
    const std::string script =
        "echo $(($1 - 1)) > /proc/sys/kernel/ns_last_pid || exit 98; /bin/sleep 60 & d=$!; "
        "[ \"$d\" = \"$1\" ] || { kill $d; exit 97; }; \"$0\" --release=end --yes \"$2\"; "
        "if kill $d; then exit 0; else exit 96; fi";
    const Outcome o = run({"/usr/bin/unshare", "--pid", "--fork", "/bin/sh", "-c", script, QUORVEL_CHECK_PROGRAM,
                           std::to_string(holder.pid()), folder});
    if (o.status == 97 || o.status == 98 || (o.status == 1 && contains(o.err, "unshare")))
        GTEST_SKIP() << "no pid of our choosing in a new pid namespace here: " << o.err;
    EXPECT_EQ(o.status, 0) << "the namespace's own process was ended in the holder's place\n" << o.out << o.err;
    EXPECT_FALSE(holder.exited());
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
