// quorvel-check --release and the check's streams as a user meets them: the
// question on the terminal while standard output goes to a file, a refusal
// without a terminal, and a report that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check_program.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string without_carriage_returns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// --release=end on a real holder: refused without --yes and without a
// terminal; on a terminal the question goes there and standard output (a
// file) carries only the answer's outcome; --yes ends it and exits 0.
TEST(CheckReleaseProgramTest, EndsARealHolderOnlyWhenToldAndAsksOnTheTerminal) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--hold", file});
    const std::string listed = "• quorvel_test_holder (PID: " + std::to_string(holder.pid()) + ")";

    const std::string refused = "Refusing to release without --yes: standard input is not a terminal.";
    ProgramOutcome o = run_check({"--release=end", file});
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_EQ(o.err, refused + "\n");
    EXPECT_EQ(o.out, "");
    o = run_check({"--json", "--release=end", file});
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_EQ(Json::parse(o.out).at("error"), refused) << o.out;
    EXPECT_FALSE(holder.exited());

    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "report");
        // A "y" typed while the holders were looked for answers nothing:
        // only what is typed after the question does.
        TypedTerminal terminal("n\n", json ? "" : "y\n");
        std::vector<std::string> args{"--release=end", file};
        if (json) args.insert(args.begin(), "--json");
        o = CheckRun(args, "", terminal.name()).finish();
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        const std::string shown = without_carriage_returns(terminal.shown());
        EXPECT_TRUE(contains(shown, listed + "\n")) << shown;
        EXPECT_TRUE(contains(shown, "\n\nProceed? [y/N] ")) << shown;
        EXPECT_FALSE(contains(o.out, "Proceed?")) << o.out;
        EXPECT_EQ(o.err, "");
        if (json) EXPECT_EQ(Json::parse(o.out).at("status"), "locked") << o.out;
        else EXPECT_EQ(o.out, "Nothing was ended.\n");
    }
    EXPECT_FALSE(holder.exited());

    o = run_check({"--release=end", "--yes", file});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out.rfind("Ended quorvel_test_holder (PID: " + std::to_string(holder.pid()) + ")\n\n", 0), 0u) << o.out;
    EXPECT_TRUE(contains(o.out, "Status: UNLOCKED")) << o.out;
    EXPECT_TRUE(holder.wait_exit(10s));
}

// Held by the process that started the check (this test, as a shell in the
// folder it frees would be): never ended, and said why.
TEST(CheckReleaseProgramTest, TheProcessThatStartedTheCheckIsNeverEnded) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    std::ifstream held(file);
    ASSERT_TRUE(held.is_open());
    const ProgramOutcome o = run_check({"--release=end", "--yes", file});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(o.err.rfind("The file/folder is held by processes this check runs under", 0), 0u) << o.err;
    EXPECT_TRUE(contains(o.out, ": this check runs under it\n")) << o.out;
}

// The question goes to the terminal the answer is typed on: in a session
// with no controlling terminal (setsid), the one standard input reads from,
// never the file standard error goes to. "y" ended by Ctrl-D instead of
// Enter confirms nothing.
TEST(CheckReleaseProgramTest, TheQuestionReachesTheTerminalThatAnswersAndOnlyEnterConfirms) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--hold", file});
    for (const bool controlling : {true, false}) {
        SCOPED_TRACE(controlling ? "controlling terminal" : "no controlling terminal");
        TypedTerminal terminal("y\x04\x04");
        const ProgramOutcome o =
            CheckRun({"--release=end", file}, "", terminal.name(), Output::file, controlling).finish();
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_TRUE(contains(without_carriage_returns(terminal.shown()), "\n\nProceed? [y/N] "));
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, "Nothing was ended.\n");
    }
    EXPECT_FALSE(holder.exited());
}

// A report that does not reach its reader is no verdict: exit 2 and the
// reason on standard error, whatever the answer would have been.
TEST(CheckReleaseProgramTest, AReportThatCannotBeWrittenExitsTwo) {
    TempDir dir;
    const std::string idle = dir.file("idle.txt");
    const struct {
        const char* label;
        Output output;
        std::string reason;
    } cases[] = {
        {"a full disk", Output::full_disk, "No space left on device"},
        {"standard output closed", Output::closed, "Bad file descriptor"},
        {"a reader gone, SIGPIPE ignored", Output::pipe_nobody_reads, "Broken pipe"},
        {"a reader gone, SIGPIPE as a shell leaves it", Output::pipe_reader_gone, "Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& args : {std::vector<std::string>{idle}, std::vector<std::string>{"--json", idle}}) {
            const ProgramOutcome o = CheckRun(args, "", "/dev/null", c.output).finish();
            EXPECT_EQ(o.status, 2) << o.err;
            EXPECT_EQ(o.err, "quorvel-check: cannot write the report to standard output: " + c.reason + "\n");
        }
    }
}

}  // namespace
}  // namespace quorvel::testing
