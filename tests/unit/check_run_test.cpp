// quorvel-check in-process over fakes: the verdict's exit status and text,
// a missing path, a file system that does not answer, a failed scan, and
// --wait.
#include <gtest/gtest.h>

#include "cli/json.h"
#include "cli/run.h"
#include "fakes.h"
#include "platform/split_scan.h"
#include "temp_dir.h"

namespace quorvel::cli {
namespace {

struct NoCloses : platform::CloseWatch {
    void clear() override {}
    void wait(std::chrono::milliseconds) override {}
};

struct CheckRunTest : ::testing::Test {
    quorvel::testing::TempDir tmp;
    std::shared_ptr<quorvel::testing::FakeKernel32> kernel32 = std::make_shared<quorvel::testing::FakeKernel32>();
    std::shared_ptr<quorvel::testing::FakeProcesses> procs = std::make_shared<quorvel::testing::FakeProcesses>();
    CheckServices services;
    CheckOutput output;

    void SetUp() override {
        services.analysis.kernel32 = kernel32;
        services.analysis.processes = procs;
        services.analysis.runner = std::make_shared<quorvel::testing::FakeRunner>();
        services.watch_closes = [](const std::string&) { return std::make_unique<NoCloses>(); };
        services.version = "9.9";
    }

    int check(std::vector<std::string> args) {
        output = {};
        return run(args, output, services);
    }
};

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

TEST_F(CheckRunTest, WaitLooksTheTargetUpAgainEachTimeAndEndsWhenItIsFree) {
    const std::string file = tmp.file("f.txt");
    int lookups = 0;
    services.analysis.resolve = [&](const std::string& p) {
        // Held for the first two analyses, free from the third.
        kernel32->open_succeeds = ++lookups > 2;
        return platform::resolve_target(p);
    };
    EXPECT_EQ(check({"--wait", file}), 0) << output.out;
    EXPECT_EQ(lookups, 3);
    EXPECT_NE(output.out.find("Status: UNLOCKED"), std::string::npos);

    lookups = -100;  // held all along: the limit ends the wait with exit 1
    EXPECT_EQ(check({"--wait=0", file}), 1) << output.out;

    EXPECT_EQ(check({"--version"}), 0);
    EXPECT_EQ(output.out, "quorvel-check 9.9\n");
}

TEST_F(CheckRunTest, ReleaseEndsTheHoldersOnlyWhenToldToAndSaysWhatBecameOfEach) {
    const std::string file = tmp.file("held.txt");
    procs->procs[12].files = std::vector<quorvel::testing::OpenFile>{{file}};
    procs->procs[12].attrs.name = "editor";
    procs->procs[13].files = std::vector<quorvel::testing::OpenFile>{{file}};
    procs->procs[13].attrs.name = "viewer";
    procs->procs[13].open_fail = quorvel::testing::FakeProcesses::Fail::denied;
    // Held until something has been ended.
    kernel32->on_call = [&](const std::u16string&) { kernel32->open_succeeds = !procs->actions.empty(); };
    services.grace_period = std::chrono::milliseconds(0);
    int asked = 0;
    std::optional<std::string> answer;
    services.interactive = [] { return false; };
    services.ask = [&](const std::string& question) {
        ++asked;
        EXPECT_NE(question.find("• editor (PID: 12)\n• viewer (PID: 13)\nProceed? [y/N] "), std::string::npos)
            << question;
        return answer;
    };

    EXPECT_EQ(check({"--release=end", file}), 2);
    EXPECT_EQ(output.err, "Refusing to release without --yes: standard input is not a terminal.\n");
    EXPECT_EQ(asked, 0);

    services.interactive = [] { return true; };
    for (const auto& no :
         {std::optional<std::string>("n"), std::optional<std::string>(), std::optional<std::string>("")}) {
        answer = no;
        EXPECT_EQ(check({"--release=end", file}), 1);
        EXPECT_EQ(output.out, "Nothing was ended.\n");
    }
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(procs->actions.empty());

    answer = "Y";
    EXPECT_EQ(check({"--release=end", file}), 0) << output.out;
    EXPECT_EQ(output.out.rfind("Ended editor (PID: 12)\n"
                               "Did not end viewer (PID: 13): it is gone, has changed, or may not be ended\n\n",
                               0),
              0u)
        << output.out;
    EXPECT_NE(output.out.find("Status: UNLOCKED"), std::string::npos);
    EXPECT_EQ(procs->actions, (std::vector<std::string>{"term 12", "wait 12"}));

    procs->actions.clear();
    EXPECT_EQ(check({"--json", "--release=end", "--yes", file}), 0) << output.out;
    EXPECT_EQ(output.out.rfind("{\"release\":\"end\",\"processes\":[{\"pid\":12,\"name\":\"editor\",\"outcome\":"
                               "\"ended\"},{\"pid\":13,\"name\":\"viewer\",\"outcome\":\"skipped\"}],\"after\":{"
                               "\"target\":",
                               0),
              0u)
        << output.out;
    EXPECT_EQ(output.out.substr(output.out.size() - 3), "}}\n") << output.out;

    EXPECT_EQ(check({"--release=close", "--yes", file}), 2);
    EXPECT_EQ(output.err, "Closing handles of other processes is not available on this system.\n");
    EXPECT_EQ(check({"--yes", file}), 2);
    EXPECT_EQ(output.err, "quorvel-check: --yes goes with --release (try --help)\n");
}

// Where the system can close handles: each is closed in its holder, which
// keeps running; what no handle closes is named and left alone.
TEST_F(CheckRunTest, ReleaseCloseClosesTheHandlesAndNamesWhatItLeft) {
    using quorvel::testing::OpenFile;
    procs->can_close = true;
    const std::string folder = tmp.dir("work");
    const std::string file = tmp.file("work/held.txt");
    OpenFile handle(file);
    handle.fd = 0x1A4;
    handle.handle = platform::HandleFacts{0x7000, 0x12019F, std::nullopt};
    procs->procs[12].files = std::vector<OpenFile>{handle};
    procs->procs[12].attrs.name = "editor";
    procs->procs[13].cwd = folder;
    procs->procs[13].attrs.name = "shell";
    // Held until a handle has been closed.
    kernel32->on_call = [&](const std::u16string&) { kernel32->open_succeeds = !procs->actions.empty(); };
    services.interactive = [] { return false; };

    EXPECT_EQ(check({"--release=close", file}), 2);
    EXPECT_EQ(output.err, "Refusing to release without --yes: standard input is not a terminal.\n");
    EXPECT_TRUE(procs->actions.empty());

    EXPECT_EQ(check({"--release=close", "--yes", file}), 0) << output.out;
    EXPECT_EQ(output.out.rfind("Closed handle 0x1A4 of editor (PID: 12): " + file + "\n\n", 0), 0u) << output.out;
    EXPECT_NE(output.out.find("Status: UNLOCKED"), std::string::npos);
    EXPECT_EQ(procs->actions, std::vector<std::string>{"close 12 420"});

    // The folder: the handle is gone now; the working directory is all that
    // holds it, and no handle frees that.
    procs->actions.clear();
    kernel32->on_call = nullptr;
    kernel32->open_succeeds = false;
    EXPECT_EQ(check({"--release=close", "--yes", folder}), 1);
    EXPECT_EQ(output.err,
              "None of these processes holds the file/folder through a handle that can be closed. Use --release=end "
              "to end the processes that hold it.\n");
    EXPECT_TRUE(procs->actions.empty());

    procs->procs[12].files = std::vector<OpenFile>{handle};
    EXPECT_EQ(check({"--json", "--release=close", "--yes", folder}), 1) << output.out;
    EXPECT_EQ(output.out.rfind("{\"release\":\"close\",\"handles\":[{\"pid\":12,\"name\":\"editor\",\"hold\":{"
                               "\"path\":" +
                                   json_string(file) +
                                   ",\"how\":\"descriptor\",\"fd\":420},\"outcome\":"
                                   "\"closed\"},{\"pid\":13,\"name\":\"shell\",\"hold\":{\"path\":" +
                                   json_string(folder) +
                                   ",\"how\":\"working_directory\"},\"outcome\":\"not_a_handle\"}],\"after\":{",
                               0),
              0u)
        << output.out;

    procs->procs[12].files = std::vector<OpenFile>{handle};
    EXPECT_EQ(check({"--release=close", "--yes", folder}), 1) << output.out;
    EXPECT_EQ(output.out.rfind("Closed handle 0x1A4 of editor (PID: 12): " + file + "\n" +
                                   "Left alone: shell (PID: 13) holds " + folder + " as its working directory\n" +
                                   "Use --release=end to end the processes that still hold it.\n\n",
                               0),
              0u)
        << output.out;
}

}  // namespace
}  // namespace quorvel::cli
