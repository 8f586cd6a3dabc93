// quorvel-check in-process over fakes: the verdict's exit status and text,
// a missing path, a file system that does not answer, a failed scan, every
// failure as JSON with --json, and --wait.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "check_fixture.h"
#include "platform/split_scan.h"

namespace quorvel::cli {
namespace {

using CheckRunTest = CheckFixture;

TEST_F(CheckRunTest, EachVerdictHasItsExitStatusAndReport) {
    const std::string file = tmp.file("f.txt");
    const std::string dir = tmp.dir("d");
    const struct {
        const char* label;
        std::function<void()> set_up;
        std::string target;
        int status;
        std::string line;
    } cases[] = {
        {"free", [] {}, file, 0, "Status: UNLOCKED ✅\n"},
        {"held", [&] { kernel32->open_succeeds = false; }, file, 1, "Status: LOCKED ❌\n"},
        {"no access",
         [&] {
             kernel32->open_succeeds = false;
             kernel32->failure = platform::ERROR_ACCESS_DENIED;
         },
         file, 3, "Status: ACCESS DENIED ⛔\n"},
        {"folder, a process refused us", [&] { procs->procs[3].files = std::nullopt; }, dir, 4,
         "Status: NOT VERIFIED ❔\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        kernel32->open_succeeds = true;
        kernel32->failure = platform::ERROR_SHARING_VIOLATION;
        procs->procs.clear();
        c.set_up();
        EXPECT_EQ(check({c.target}), c.status) << output.out;
        EXPECT_NE(output.out.find("Target: " + c.target + "\n"), std::string::npos) << output.out;
        EXPECT_NE(output.out.find(c.line), std::string::npos) << output.out;
        EXPECT_EQ(output.err, "");
    }
}

TEST_F(CheckRunTest, NoTargetNoAnswerAndAFailedScanExitTwoWithTheirWords) {
    EXPECT_EQ(check({tmp.path() + "/missing"}), 2);
    EXPECT_EQ(output.err, "Please select a valid file or folder to analyze.\n");
    EXPECT_EQ(output.out, "");

    services.analysis.resolve = [](const std::string&) -> platform::Target {
        throw platform::FileSystemNotAnswering();
    };
    EXPECT_EQ(check({"--json", tmp.path()}), 2);
    EXPECT_EQ(output.out.rfind("{\"error\":\"The file system holding this path does not answer.\",", 0), 0u)
        << output.out;
    services.analysis.resolve = [](const std::string& p) { return platform::resolve_target(p); };

    procs->enumeration_error = "cannot read /proc";
    EXPECT_EQ(check({tmp.path()}), 2);
    EXPECT_NE(output.out.find("Error: Error checking file lock: Failed to check file lock: cannot list processes: "
                              "cannot read /proc\n"),
              std::string::npos)
        << output.out;
    EXPECT_EQ(output.out.find("UNLOCKED"), std::string::npos);
}

// Only a conflict with another open means held. A name that leads nowhere
// (gone since the lookup, a share or server that does not exist) is no
// target; any other refusal is a failure in the system's words, never LOCKED
// and never a release.
TEST_F(CheckRunTest, OnlyAConflictWithAnotherOpenIsLockedAndOtherRefusalsAreTheirOwn) {
    const std::string file = tmp.file("f.txt");
    kernel32->words[87] = "The parameter is incorrect.";
    kernel32->words[1231] = "The network location cannot be reached.";
    const struct {
        platform::DWORD error;
        int status;
        std::string out;  // found in standard output ("" for none at all)
        std::string err;
    } cases[] = {
        {platform::ERROR_SHARING_VIOLATION, 1, "Status: LOCKED ❌\n", ""},
        {platform::ERROR_LOCK_VIOLATION, 1, "Status: LOCKED ❌\n", ""},
        {platform::ERROR_USER_MAPPED_FILE, 1, "Status: LOCKED ❌\n", ""},
        {platform::ERROR_DRIVE_LOCKED, 1, "Status: LOCKED ❌\n", ""},
        {platform::ERROR_ACCESS_DENIED, 3, "Status: ACCESS DENIED ⛔\n", ""},
        {platform::ERROR_WRITE_PROTECT, 3, "Status: ACCESS DENIED ⛔\n", ""},
        {platform::ERROR_FILE_NOT_FOUND, 2, "", "Please select a valid file or folder to analyze.\n"},
        {platform::ERROR_PATH_NOT_FOUND, 2, "", "Please select a valid file or folder to analyze.\n"},
        {platform::ERROR_BAD_NETPATH, 2, "", "Please select a valid file or folder to analyze.\n"},
        {platform::ERROR_BAD_NET_NAME, 2, "", "Please select a valid file or folder to analyze.\n"},
        {platform::ERROR_INVALID_NAME, 2, "", "Please select a valid file or folder to analyze.\n"},
        {platform::ERROR_INVALID_PARAMETER, 2,
         "Error: Error checking file lock: Failed to check file lock: The parameter is incorrect. (error 87)\n", ""},
        {1231, 2,
         "Error: Error checking file lock: Failed to check file lock: The network location cannot be reached. "
         "(error 1231)\n",
         ""},
        {21, 2,
         "Error: Error checking file lock: Failed to check file lock: the system refused to open it (error 21)\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        kernel32->open_succeeds = false;
        kernel32->failure = c.error;
        EXPECT_EQ(check({file}), c.status) << output.out;
        if (c.out.empty()) {
            EXPECT_EQ(output.out, "");
        } else {
            EXPECT_NE(output.out.find(c.out), std::string::npos) << output.out;
        }
        EXPECT_EQ(output.err, c.err);
        if (c.status != 1) {
            EXPECT_EQ(output.out.find("LOCKED"), std::string::npos) << output.out;
        }
    }
    // Under --json a failure is the one error object, never a verdict.
    kernel32->failure = platform::ERROR_BAD_NETPATH;
    EXPECT_EQ(check({"--json", file}), 2);
    EXPECT_EQ(output.out.rfind("{\"error\":\"Please select a valid file or folder to analyze.\",", 0), 0u)
        << output.out;
}

// A failure in a worker thread of the scan (memory running out in its
// second half) is the error report and exit 2, never an abort.
TEST_F(CheckRunTest, AScanThreadsFailureIsTheErrorReport) {
    procs->on_scan = [] {
        platform::scan_in_two_halves(1000, [](std::size_t begin, std::size_t) {
            if (begin != 0) throw std::bad_alloc();
        });
    };
    EXPECT_EQ(check({"--json", tmp.path()}), 2);
    EXPECT_EQ(
        output.out.rfind("{\"error\":\"Error checking file lock: Failed to check file lock: cannot list processes: "
                         "std::bad_alloc\",\"analysis_time\":",
                         0),
        0u)
        << output.out;
    EXPECT_EQ(check({tmp.path()}), 2);
    EXPECT_NE(output.out.find("QUORVEL ERROR REPORT"), std::string::npos) << output.out;
}

// Under --json standard output carries one object whatever fails, and
// standard error keeps the line it has without --json.
TEST_F(CheckRunTest, EveryFailureUnderJsonIsOneErrorObject) {
    const std::string file = tmp.file("f.txt");
    const std::string invalid = "Please select a valid file or folder to analyze.";
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::function<void()> set_up;
        std::string error;
        bool on_stderr;
    } cases[] = {
        {"missing path", {"--json", tmp.path() + "/missing"}, [] {}, invalid, true},
        {"empty path", {"--json", ""}, [] {}, invalid, true},
        {"bad option",
         {"--frobnicate", "--json", file},
         [] {},
         "quorvel-check: unknown option '--frobnicate' (try --help)",
         true},
        {"release without a terminal",
         {"--json", "--release=end", file},
         [&] {
             procs->procs[12].files = std::vector<quorvel::testing::OpenFile>{{file}};
             kernel32->open_succeeds = false;
         },
         "Refusing to release without --yes: standard input is not a terminal.",
         true},
        {"close where handles cannot be closed",
         {"--json", "--release=close", "--yes", file},
         [] {},
         "Closing handles of other processes is not available on this system.",
         true},
        {"failed analysis",
         {"--json", tmp.path()},
         [&] { procs->enumeration_error = "cannot read /proc"; },
         "Error checking file lock: Failed to check file lock: cannot list processes: cannot read /proc",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        procs->procs.clear();
        procs->enumeration_error.reset();
        kernel32->open_succeeds = true;
        services.interactive = [] { return false; };
        c.set_up();
        EXPECT_EQ(check(c.args), 2);
        const auto report = nlohmann::json::parse(output.out);  // one value, nothing after it
        ASSERT_TRUE(report.is_object()) << output.out;
        EXPECT_EQ(report.size(), 2u) << output.out;
        EXPECT_EQ(report["error"], c.error);
        EXPECT_EQ(report["analysis_time"].get<std::string>().size(), 25u) << output.out;
        EXPECT_EQ(output.err, c.on_stderr ? c.error + "\n" : "");
    }
}

// --wait asks the witness alone while it says held: no scan until it says
// free; the name is looked up again each time.
TEST_F(CheckRunTest, WaitScansNoMoreWhileTheWitnessSaysHeld) {
    const std::string file = tmp.file("f.txt");
    int lookups = 0, scans = 0;
    procs->on_scan = [&] { ++scans; };
    services.analysis.resolve = [&](const std::string& p) {
        // Held for the first five looks, free from the sixth.
        kernel32->open_succeeds = ++lookups > 5;
        return platform::resolve_target(p);
    };
    EXPECT_EQ(check({"--wait", file}), 0) << output.out;
    // The first analysis, four witnesses that say held, one that says
    // free, and the analysis that confirms it (the witness settles it: no
    // scan).
    EXPECT_EQ(lookups, 7);
    EXPECT_EQ(scans, 1);
    EXPECT_NE(output.out.find("Status: UNLOCKED"), std::string::npos);

    lookups = -100;  // held all along: the limit ends the wait with exit 1
    EXPECT_EQ(check({"--wait=0", file}), 1) << output.out;

    EXPECT_EQ(check({"--version"}), 0);
    EXPECT_EQ(output.out, "quorvel-check 9.9\n");
}

}  // namespace
}  // namespace quorvel::cli
