// quorvel-check as a user runs it: real files, a real holder, the exit
// status and the streams it writes, and its JSON read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check_program.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(CheckProgramTest, LockedFileExitsOneAndNamesItsHolder) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--hold", file});
    const ProgramOutcome o = run_check({file});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    // rfind with position 0 is a starts-with test: the report must open with a rule of 80 '='
    // characters and then the title line.
    EXPECT_EQ(o.out.rfind(std::string(80, '=') + "\nQUORVEL ANALYSIS REPORT\n", 0), 0u) << o.out;
    // The holder child keeps the file open, so the three header lines must appear together in this
    // order, and the exit status is 1.
    EXPECT_TRUE(contains(o.out, "Target: " + file + "\nType: File\nStatus: LOCKED ❌\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "LOCKING PROCESSES DETECTED:\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "    PID: " + std::to_string(holder.pid()) + "\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "    Executable: " + holder_program() + "\n")) << o.out;
    EXPECT_EQ(o.err, "");
}

// The idle folder's status comes from a helper rather than a literal, because without a kernel
// lease the folder is only as unlocked as the processes that could be inspected.
TEST(CheckProgramTest, IdleFileAndFolderExitZero) {
    TempDir dir;
    const std::string file = dir.file("idle.txt");
    const std::string folder = dir.dir("idle folder");
    // A file the test owns is settled by the kernel's lease; a folder has no
    // such witness and is only as clean as the processes we could inspect.
    const struct {
        std::string path, type;
        int status;
    } cases[] = {{file, "File", 0}, {folder, "Folder", unwitnessed_unlocked_status()}};
    for (const auto& c : cases) {
        const ProgramOutcome o = run_check({c.path});
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        // A status of 4 means the folder could not be verified. The report then shows NOT
        // VERIFIED, and the UNLOCKED lines below do not apply.
        if (c.status == 4) {
            // Some process hides its files even from us: not verified.
            EXPECT_TRUE(contains(o.out, "Target: " + c.path + "\nType: " + c.type + "\nStatus: NOT VERIFIED ❔\n"))
                << o.out;
            continue;
        }
        EXPECT_TRUE(contains(o.out, "Target: " + c.path + "\nType: " + c.type + "\nStatus: UNLOCKED ✅\n")) << o.out;
        EXPECT_TRUE(contains(o.out, "The file/folder is accessible and not locked by any process.\n")) << o.out;
    }
}

TEST(CheckProgramTest, RelativePathIsReportedAbsolute) {
    TempDir dir;
    const std::string file = dir.file("rel.txt");
    dir.dir("sub");
    // The check runs inside dir, so "./sub/../rel.txt" resolves to dir/rel.txt. That is the
    // absolute string dir.file returned, and the report must print exactly that.
    const ProgramOutcome o = run_check({"./sub/../rel.txt"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "Target: " + file + "\n")) << o.out;
}

// With --json the same failures are one JSON object on standard output too.
TEST(CheckProgramTest, BadInvocationsExitTwoWithTheReasonOnStandardError) {
    TempDir dir;
    const std::string file = dir.file("idle.txt");
    // One message covers a missing file, an empty path, --wait with a missing file, and "-missing"
    // given as a path after "--".
    const std::string invalid = "Please select a valid file or folder to analyze.\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dir.path() + "/missing.txt"}, invalid},
        {{""}, invalid},
        {{"--wait=1", dir.path() + "/missing.txt"}, invalid},
        {{"--json", "--", "-missing"}, invalid},
        {{}, "quorvel-check: missing PATH (try --help)\n"},
        {{"a", "b"}, "quorvel-check: one PATH only; unexpected 'b' (try --help)\n"},
        {{"--frobnicate", file}, "quorvel-check: unknown option '--frobnicate' (try --help)\n"},
        {{"--wait=soon", file}, "quorvel-check: --wait needs a number of seconds, not 'soon' (try --help)\n"},
        {{"--json", "--frobnicate", file}, "quorvel-check: unknown option '--frobnicate' (try --help)\n"},
        {{"--json"}, "quorvel-check: missing PATH (try --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProgramOutcome o = run_check(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, c.err);
        // Only cases whose first argument is --json expect a JSON object on standard output. Every
        // other failure must leave standard output empty.
        if (c.args.empty() || c.args[0] != "--json") {
            EXPECT_EQ(o.out, "");
            continue;
        }
        const Json error = Json::parse(o.out);
        // The JSON error text is the standard-error line without its trailing newline.
        EXPECT_EQ(error.at("error"), c.err.substr(0, c.err.size() - 1)) << o.out;
        // Only the timestamp's length is checked here. The holder test also checks for 'T' at
        // index 10.
        EXPECT_EQ(error.at("analysis_time").get<std::string>().size(), 25u) << o.out;
    }
}

TEST(CheckProgramTest, HelpAndVersionGoToStandardOutput) {
    // --help wins over --json: it prints plain usage to standard output, exits 0, and includes the
    // list of exit codes.
    const ProgramOutcome help = run_check({"--json", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: quorvel-check [--json] [--wait[=SECONDS]] [--] PATH\n", 0), 0u) << help.out;
    EXPECT_TRUE(contains(help.out, "  3  access denied")) << help.out;
    EXPECT_EQ(help.err, "");
    const ProgramOutcome version = run_check({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quorvel-check ", 0), 0u) << version.out;
    // Any digit is accepted, so the test does not pin the version number.
    EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
}

TEST(CheckProgramTest, APathBeginningWithADashFollowsTheEndOfOptions) {
    TempDir dir;
    const std::string file = dir.file("-idle");
    // "--" ends option parsing, so "-idle" is taken as a file in dir, and the report names it by
    // its absolute path.
    const ProgramOutcome o = run_check({"--json", "--", "-idle"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(Json::parse(o.out)["target"], file);
}

// The holder with `pid` in a JSON report.
const Json* holder_in(const Json& report, pid_t pid) {
    // The result points into `report` and is valid only while that object lives. It is nullptr
    // when no holder has `pid`.
    for (const Json& h : report.at("holders"))
        if (h.at("pid") == pid) return &h;
    return nullptr;
}

// Whether discovery on this build records what each holder has (the scan
// fills `holds`); the hold checks below need it and say so when skipped.
// Each row: the holder's arguments, the target, its type and the hold that
// the holder's record must show.
struct JsonCase {
    const char* label;
    // Each field is a function because every case makes its own TempDir inside the loop, so paths
    // are known only then.
    std::function<std::vector<std::string>(const TempDir&)> holder_args;
    std::function<std::string(const TempDir&)> target;
    std::string type;
    std::string how;
    std::function<std::string(const TempDir&)> hold_path;
};

TEST(CheckProgramTest, JsonNamesEachHolderAndWhatItHas) {
    const JsonCase cases[] = {
        {"held file",
         [](const TempDir& d) {
             return std::vector<std::string>{"--hold", d.path() + "/t.txt"};
         },
         [](const TempDir& d) { return d.path() + "/t.txt"; }, "file", "descriptor",
         [](const TempDir& d) { return d.path() + "/t.txt"; }},
        {"folder with a working-directory holder",
         [](const TempDir& d) {
             return std::vector<std::string>{"--cwd", d.path() + "/work"};
         },
         [](const TempDir& d) { return d.path() + "/work"; }, "folder", "working_directory",
         [](const TempDir& d) { return d.path() + "/work"; }},
        {"mapping holder",
         [](const TempDir& d) {
             return std::vector<std::string>{"--map", d.path() + "/t.txt"};
         },
         [](const TempDir& d) { return d.path() + "/t.txt"; }, "file", "mapping",
         [](const TempDir& d) { return d.path() + "/t.txt"; }},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Both t.txt and work are created for every case, whichever one the holder actually uses.
        TempDir dir;
        dir.file("t.txt");
        dir.dir("work");
        const std::vector<std::string> args = c.holder_args(dir);
        Child holder(args);
        const ProgramOutcome o = run_check({"--json", c.target(dir)});
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        const Json report = Json::parse(o.out);
        EXPECT_EQ(report.at("target"), c.target(dir));
        EXPECT_EQ(report.at("type"), c.type);
        EXPECT_EQ(report.at("status"), "locked");
        const std::string when = report.at("analysis_time");
        EXPECT_EQ(when.size(), 25u) << when;
        EXPECT_EQ(when[10], 'T') << when;
        // uninspected must equal the sum of the three unseen counters, so a new reason for
        // skipping a process has to be added to both.
        EXPECT_EQ(report.at("uninspected"), report.at("unseen").at("access_denied").get<int>() +
                                                report.at("unseen").at("not_reached_in_time").get<int>() +
                                                report.at("unseen").at("unreadable").get<int>())
            << o.out;
        const Json* h = holder_in(report, holder.pid());
        ASSERT_NE(h, nullptr) << o.out;
        EXPECT_EQ(h->at("name"), "quorvel_test_holder");
        // The report gives the resolved executable, so the expected path is canonicalised before
        // comparing.
        EXPECT_EQ(h->at("exe"), std::filesystem::canonical(holder_program()).string());
        // The recorded command line is the holder program followed by exactly the arguments the
        // case gave Child.
        std::vector<std::string> argv{holder_program()};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(h->at("cmdline"), argv);
        EXPECT_GT(h->at("start_time"), 0);
        EXPECT_EQ(h->at("source"), "scan");
        bool found = false;
        // A holder may list several holds. At least one must match both how and path, and only
        // descriptor holds carry an fd.
        for (const Json& hold : h->at("holds"))
            if (hold.at("how") == c.how && hold.at("path") == c.hold_path(dir)) {
                found = true;
                EXPECT_EQ(hold.contains("fd"), c.how == "descriptor") << o.out;
            }
        EXPECT_TRUE(found) << o.out;
    }
}

TEST(CheckProgramTest, JsonStaysValidForNamesWithInvalidUtf8AndControlCharacters) {
    TempDir dir;
    // The holder started through a link whose name has an invalid byte and
    // an escape character: that name is its process name and its argv[0].
    const std::string link = dir.path() +
                             "/h\xff\x1b"
                             "b";
    std::filesystem::create_symlink(holder_program(), link);
    // Here 0xc3 lacks its continuation byte, so the report shows one replacement character (EF BF
    // BD) followed by the 0x28 that follows it. The newline and 0x01 survive once parsed.
    const std::string file = dir.file("t\xc3\x28\n\x01.txt");
    Child holder({"--label", "x\xe2\x82\n\x7f", "--hold", file}, link);
    const ProgramOutcome o = run_check({"--json", file});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    // Control characters must be escaped in the JSON text, so no raw ESC byte may reach the output
    // even though the parsed name still contains one.
    ASSERT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
    const Json report = Json::parse(o.out);
    EXPECT_EQ(report.at("target"), dir.path() + "/t\xEF\xBF\xBD(\n\x01.txt");
    const Json* h = holder_in(report, holder.pid());
    ASSERT_NE(h, nullptr) << o.out;
    EXPECT_EQ(h->at("name"),
              "h\xEF\xBF\xBD\x1b"
              "b");
    const std::vector<std::string> argv = h->at("cmdline");
    // Five entries: the link path, --label, its value, --hold and the file.
    ASSERT_EQ(argv.size(), 5u) << o.out;
    EXPECT_EQ(argv[0], dir.path() +
                           "/h\xEF\xBF\xBD\x1b"
                           "b");
    // The truncated sequence e2 82 is expected as two replacement characters, one per byte, with
    // the newline and 0x7f kept.
    EXPECT_EQ(argv[2], "x\xEF\xBF\xBD\xEF\xBF\xBD\n\x7f");

    // A second, independent reader: Python's strict json on the raw bytes.
    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
    const std::string saved = dir.path() + "/report.json";
    // The report is written in binary mode so the bytes reach Python unchanged.
    std::ofstream(saved, std::ios::binary) << o.out;
    // A strict UTF-8 decode rejects any invalid byte, and json.loads by default rejects raw
    // control characters inside strings. Either failure makes Python exit non-zero.
    const std::string command =
        "python3 -c 'import json,sys; json.loads(open(sys.argv[1],\"rb\").read().decode(\"utf-8\"))' '" + saved + "'";
    // system returns 0 only when python3 exits 0, meaning both the decode and the parse succeeded.
    EXPECT_EQ(std::system(command.c_str()), 0) << o.out;
}

}  // namespace
}  // namespace quorvel::testing
