// quorvel-check in a pid namespace of its own, as a container runs it:
// under the outer /proc (whose pids are not its own), and under a /proc of
// its own (which lists nothing outside).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "children.h"
#include "hostile.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

bool may_unshare() { return is_root() && std::filesystem::exists("/usr/bin/unshare"); }

// In a pid namespace of its own under the outer /proc (unshare --pid
// without a /proc of its own) the checker's pid is not the one /proc gives
// it: still, its own working folder, and a file only it has open, are held
// by nobody.
TEST(PidNamespaceTest, UnderTheOuterProcTheCheckerIsNoHolder) {
    if (!may_unshare()) GTEST_SKIP() << "needs root and unshare";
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
        expect_free(o, false);  // the kernel is not asked from another pid namespace
        EXPECT_FALSE(contains(o.out, "quorvel-check")) << o.out;
    }
}

// There the number /proc gives a holder may belong to another process of
// the checker's own namespace: a release never ends that one in its place.
TEST(PidNamespaceTest, UnderTheOuterProcAReleaseEndsNoOtherProcess) {
    if (!may_unshare()) GTEST_SKIP() << "needs root and unshare";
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

// With a /proc of its own the checker sees none of the processes outside
// its namespace: a folder one of them works in is not verified, never
// free, and the note says why.
TEST(PidNamespaceTest, UnderAProcOfItsOwnWhatIsOutsideIsSaidUnseen) {
    if (!may_unshare()) GTEST_SKIP() << "needs root and unshare";
    TempDir dir;
    const std::string folder = dir.dir("held outside");
    Child holder({"--cwd", folder});
    const Outcome o = run({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", QUORVEL_CHECK_PROGRAM, folder});
    if (o.status == 1 && contains(o.err, "unshare")) GTEST_SKIP() << "no pid namespace here: " << o.err;
    EXPECT_EQ(o.status, kUninspected) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, kNotVerifiedStatus)) << o.out;
    EXPECT_TRUE(contains(o.out,
                         "Note: the processes outside this container or pid namespace cannot be listed from it; a "
                         "holder there would not be listed.\n"))
        << o.out;
}

}  // namespace
}  // namespace quorvel::testing
