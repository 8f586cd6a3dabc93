// Inspect as administrator through pkexec: a stand-in pkexec, given by its
// full path, runs its command (this test's own rights) or refuses; without
// one the offer is not made, and one on PATH is never run.
#include <gtest/gtest.h>
#include <unistd.h>

#include "children.h"
#include "platform/linux/elevation.h"
#include "report/reports.h"
#include "tool_dir.h"

namespace quorvel::testing {
namespace {

TEST(ElevationTest, PkexecRunsTheInstalledCheckOrItsRefusalIsTold) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--hold", file});
    ToolDir tools;
    const std::string pkexec = tools.scratch() + "/bin/pkexec";
    EXPECT_FALSE(platform::pkexec_elevation(pkexec, QUORVEL_CHECK_PROGRAM)->available());
    tools.install("pkexec", "printf '%s\\n' \"$@\" > " + tools.scratch() + "/args\nexec \"$@\"\n");
    const auto elevation = platform::pkexec_elevation(pkexec, QUORVEL_CHECK_PROGRAM);
    ASSERT_TRUE(elevation->available());

    const platform::ElevatedInspection answer = elevation->inspect(file);
    EXPECT_EQ(answer.outcome, platform::ElevatedInspection::Outcome::report);
    EXPECT_EQ(answer.exit_status, 1) << answer.report;
    EXPECT_NE(answer.report.find("Target: " + file + "\n"), std::string::npos) << answer.report;
    // The window takes it for an answer.
    EXPECT_TRUE(report::is_report_of(answer.report, file, Verdict::locked)) << answer.report;
    EXPECT_NE(answer.report.find("    PID: " + std::to_string(holder.pid()) + "\n"), std::string::npos)
        << answer.report;
    std::ifstream args(tools.scratch() + "/args");
    const std::string written((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, std::string(QUORVEL_CHECK_PROGRAM) + "\n--\n" + file + "\n");

    // Refused: the prompt dismissed, rights not granted (a wrong password, a
    // policy that denies them), or nobody answering in time.
    const struct {
        std::string script;
        std::string message;
    } refusals[] = {
        {"exit 126", ""},
        {"printf 'Error executing command as another user: Not authorized\\n\\nThis incident has been "
         "reported.\\n' >&2; exit 127",
         ""},
        {"exec sleep 600", "The prompt for administrator rights was not answered within 1 second."},
    };
    const auto impatient = platform::pkexec_elevation(pkexec, QUORVEL_CHECK_PROGRAM, std::chrono::seconds(1));
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.script);
        tools.install("pkexec", r.script + "\n");
        const auto refused = impatient->inspect(file);
        EXPECT_EQ(refused.outcome, platform::ElevatedInspection::Outcome::declined);
        EXPECT_EQ(refused.message, r.message);
    }

    // Any other end is the check's own, with what it wrote to standard
    // error: a missing target, pkexec unable to ask, a check ended by a
    // signal.
    const struct {
        std::string script;
        int status;
        std::string errors;
    } failures[] = {
        {"exec \"$@\"", 2, "Please select a valid file or folder to analyze.\n"},
        {"echo 'pkexec: cannot authenticate' >&2; exit 127", 127, "pkexec: cannot authenticate\n"},
        {"kill -KILL $$", 137, ""},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.script);
        tools.install("pkexec", f.script + "\n");
        const auto failed = elevation->inspect(dir.path() + "/missing.txt");
        EXPECT_EQ(failed.outcome, platform::ElevatedInspection::Outcome::report);
        EXPECT_EQ(failed.exit_status, f.status);
        EXPECT_EQ(failed.message, f.errors);
    }
}

// The system's pkexec, never the first on PATH; and without an installed
// check that the polkit action names, Inspect says it needs one.
TEST(ElevationTest, OnlyTheSystemsPkexecRunsAndOnlyTheInstalledCheck) {
    ToolDir tools;
    tools.install("pkexec", "touch " + tools.scratch() + "/ran\nexec \"$@\"\n");
    const auto elevation = platform::pkexec_elevation("/no/such/pkexec", std::nullopt);
    EXPECT_FALSE(elevation->available());
    const auto answer = platform::pkexec_elevation(tools.scratch() + "/bin/pkexec", std::nullopt)->inspect("/tmp");
    EXPECT_EQ(answer.outcome, platform::ElevatedInspection::Outcome::failed);
    EXPECT_EQ(answer.message, platform::kNeedsInstalledText);
    EXPECT_FALSE(tools.has("ran"));
    // The system's own: where this machine has no pkexec, it fails, and the
    // one on PATH is not taken for it.
    if (::access("/usr/bin/pkexec", X_OK) != 0) {
        EXPECT_FALSE(platform::system_elevation()->available());
        EXPECT_EQ(platform::system_elevation()->inspect("/tmp").outcome, platform::ElevatedInspection::Outcome::failed);
        EXPECT_FALSE(tools.has("ran"));
    }

    EXPECT_EQ(platform::action_program("<annotate key=\"org.freedesktop.policykit.exec.path\">/usr/bin/quorvel-check"
                                       "</annotate>"),
              "/usr/bin/quorvel-check");
    EXPECT_EQ(platform::action_program("<annotate key=\"org.freedesktop.policykit.exec.path\">quorvel-check"
                                       "</annotate>"),
              std::nullopt);
    EXPECT_EQ(platform::action_program("<action id=\"x\"/>"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::testing
