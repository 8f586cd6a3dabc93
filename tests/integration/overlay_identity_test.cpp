// A file on an overlay (every container's root) is told by its identity, as
// on any file system: a file deleted or replaced under its name is another
// file, another hard link or the layer's own folder reaches the same one;
// where the layers cannot be found, the answer is not verified. Real
// overlays in a mount namespace of the test's own (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include "children.h"
#include "hostile.h"
#include "private_mounts.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

// lower/f (and lower/g, lower/sub/h) under an overlay at m, its upper
// folder u; with `out_of_reach`, the layers lie on a mount taken away
// (lazily) once the overlay is up: their folders have no name any more.
std::unique_ptr<PrivateMounts> overlay(const std::string& base, bool out_of_reach) {
    const std::string layers = out_of_reach ? "$0/t" : "$0";
    std::string script = "set -e; mkdir -p $0/m $0/t; ";
    if (out_of_reach) script += "mount -t tmpfs none $0/t; ";
    script += "mkdir -p " + layers + "/l/sub " + layers + "/u " + layers + "/w; echo lower > " + layers +
              "/l/f; echo other > " + layers + "/l/g; echo deep > " + layers + "/l/sub/h; " +
              "mount -t overlay overlay -o lowerdir=" + layers + "/l,upperdir=" + layers + "/u,workdir=" + layers +
              "/w $0/m";
    if (out_of_reach) script += "; umount -l $0/t";
    return std::make_unique<PrivateMounts>(script, base);
}

struct Case {
    const char* label;
    bool out_of_reach;
    std::string before;             // run in the namespace before the holder starts ($0: the base)
    std::vector<std::string> hold;  // the holder's arguments, "$" standing for the base
    std::string after;              // run once it holds
    std::string target;             // under the base
    bool held;
};

std::vector<std::string> with_base(std::vector<std::string> args, const std::string& base) {
    for (std::string& a : args)
        if (!a.empty() && a[0] == '$') a = base + a.substr(1);
    return args;
}

TEST(OverlayIdentityTest, AFileIsToldByItsIdentityOnAnOverlayToo) {
    if (!can_mount()) GTEST_SKIP() << "needs root (mounts an overlay)";
    const Case cases[] = {
        {"held through the overlay", false, "", {"--hold", "$/m/f"}, "", "/m/f", true},
        {"mapped through the overlay", false, "", {"--map", "$/m/sub/h"}, "", "/m/sub/h", true},
        {"held in the upper folder", false, "echo new > $0/m/n", {"--hold", "$/u/n"}, "", "/m/n", true},
        {"held in the lower folder", false, "", {"--hold", "$/l/f"}, "", "/m/f", true},
        {"held through another hard link", false, "ln $0/m/g $0/m/g2", {"--hold", "$/m/g2"}, "", "/m/g", true},
        {"deleted and made again under its name",
         false,
         "",
         {"--hold", "$/m/f"},
         "rm $0/m/f; echo new > $0/m/f",
         "/m/f",
         false},
        {"saved atomically over",
         false,
         "",
         {"--hold", "$/m/f"},
         "echo new > $0/m/f.tmp; mv $0/m/f.tmp $0/m/f",
         "/m/f",
         false},
        // Its lower file is held, but the overlay shows the upper copy now.
        {"copied up since", false, "", {"--hold", "$/l/f"}, "echo more >> $0/m/f", "/m/f", false},
        {"layers out of reach, held through the overlay", true, "", {"--hold", "$/m/f"}, "", "/m/f", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string base = dir.path();
        const auto mounts = overlay(base, c.out_of_reach);
        if (!c.before.empty()) {
            ASSERT_EQ(mounts->sh(c.before, base).status, 0);
        }
        const auto holder = mounts->hold(with_base(c.hold, base));
        if (!c.after.empty()) {
            ASSERT_EQ(mounts->sh(c.after, base).status, 0);
        }
        const Outcome o = run(mounts->in({QUORVEL_CHECK_PROGRAM, base + c.target}));
        if (c.held) {
            EXPECT_EQ(o.status, kLocked) << o.out << o.err;
            EXPECT_TRUE(contains(o.out, listed(holder->pid()))) << o.out;
            continue;
        }
        expect_free(o, false);  // an overlay is left to the /proc scan
        EXPECT_FALSE(contains(o.out, listed(holder->pid()))) << o.out;
        // A release ends nothing: the holder of the old file lives on.
        const Outcome released = run(mounts->in({QUORVEL_CHECK_PROGRAM, "--release=end", "--yes", base + c.target}));
        EXPECT_NE(released.status, kLocked) << released.out << released.err;
        EXPECT_FALSE(holder->exited()) << released.out;
    }
}

// Layers that cannot be found leave the opens made there unseen: never
// UNLOCKED, and the note says why.
TEST(OverlayIdentityTest, AFileWhoseLayersCannotBeFoundIsNotVerified) {
    if (!can_mount()) GTEST_SKIP() << "needs root (mounts an overlay)";
    TempDir dir;
    const auto mounts = overlay(dir.path(), true);
    const Outcome o = run(mounts->in({QUORVEL_CHECK_PROGRAM, dir.path() + "/m/f"}));
    EXPECT_EQ(o.status, kUninspected) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, kNotVerifiedStatus)) << o.out;
    EXPECT_TRUE(contains(o.out,
                         "Note: the overlay's layers that hold this file could not be found; a holder there would "
                         "not be listed.\n"))
        << o.out;
    const Outcome json = run(mounts->in({QUORVEL_CHECK_PROGRAM, "--json", dir.path() + "/m/f"}));
    EXPECT_TRUE(contains(json.out, "\"status\":\"not_verified\"")) << json.out;
    EXPECT_TRUE(contains(json.out, "\"the overlay's layers that hold this file could not be found\"")) << json.out;
}

}  // namespace
}  // namespace quorvel::testing
