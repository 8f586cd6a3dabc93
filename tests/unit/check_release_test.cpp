// quorvel-check --release in-process over fakes: the window's plan and
// question, what stops a release before the question, and what became of
// each holder and handle.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "check_fixture.h"
#include "cli/json.h"
#include "release/release.h"

namespace quorvel::cli {
namespace {

using CheckReleaseTest = CheckFixture;

// How the check names the handle it closed: by its value on Windows, as a
// descriptor number elsewhere.
#ifdef _WIN32
const std::string kClosedEditor = "Closed handle 0x1A4 of editor (PID: 12): ";
#else
const std::string kClosedEditor = "Closed descriptor 420 of editor (PID: 12): ";
#endif
using quorvel::testing::OpenFile;

TEST_F(CheckReleaseTest, ReleaseEndsTheHoldersOnlyWhenToldToAndSaysWhatBecameOfEach) {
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
        // The window's question, then the prompt.
        EXPECT_NE(question.find("• editor (PID: 12)\n• viewer (PID: 13)\n\n"), std::string::npos) << question;
        EXPECT_EQ(question.substr(question.size() - 17), "\n\nProceed? [y/N] ") << question;
        return answer;
    };

    EXPECT_EQ(check({"--release=end", file}), 2);
    EXPECT_EQ(output.err, "Refusing to release without --yes: standard input is not a terminal.\n");
    EXPECT_EQ(asked, 0);

    services.interactive = [] { return true; };
    // Only a clear yes: no answer, an empty line, or a yes with more in it
    // is no.
    const std::optional<std::string> noes[] = {"n", std::nullopt, "", "y e s", "yes please", "yy", "\x1by"};
    for (const auto& no : noes) {
        answer = no;
        EXPECT_EQ(check({"--release=end", file}), 1) << no.value_or("(none)");
        EXPECT_EQ(output.out, "Nothing was ended.\n");
    }
    EXPECT_EQ(asked, 7);
    EXPECT_TRUE(procs->actions.empty());

    answer = " Yes\r";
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

    // A holder that outlives the terminate request is ended by force, and
    // said so.
    procs->procs[12].exits_on_terminate = false;
    procs->procs[12].killed = false;
    procs->actions.clear();
    EXPECT_EQ(check({"--release=end", "--yes", file}), 0) << output.out;
    EXPECT_EQ(output.out.rfind("Ended by force editor (PID 12)\n", 0), 0u) << output.out;
    procs->procs[12].killed = false;
    procs->actions.clear();
    EXPECT_EQ(check({"--json", "--release=end", "--yes", file}), 0) << output.out;
    EXPECT_NE(output.out.find("{\"pid\":12,\"name\":\"editor\",\"outcome\":\"ended\",\"by_force\":true}"),
              std::string::npos)
        << output.out;

    // Started through pkexec, whose rights are for inspecting: it inspects,
    // and ends nothing.
    services.inspect_only = [] { return true; };
    procs->actions.clear();
    EXPECT_EQ(check({"--release=end", "--yes", file}), 2);
    EXPECT_EQ(output.err,
              "Refusing to release: this check was started through pkexec, with rights given only for inspecting.\n");
    EXPECT_EQ(check({"--json", "--release=end", "--yes", file}), 2);
    EXPECT_EQ(nlohmann::json::parse(output.out)["error"],
              "Refusing to release: this check was started through pkexec, with rights given only for inspecting.");
    EXPECT_TRUE(procs->actions.empty());
    EXPECT_EQ(check({file}), 1) << output.out;
    services.inspect_only = nullptr;

    EXPECT_EQ(check({"--release=close", "--yes", file}), 2);
    EXPECT_EQ(output.err, platform::kClosingUnavailableText + "\n");
    EXPECT_EQ(check({"--yes", file}), 2);
    EXPECT_EQ(output.err, "quorvel-check: --yes goes with --release (try --help)\n");
}

// The processes this check runs under (its shell, in the folder it frees)
// are never ended: named apart in the question and the outcome, and a
// target held by nothing else is not released.
// Held, and no holder found among the processes looked at (the others were
// not reached in time, or refused us): the release ends nothing and says
// so, and why, in JSON too.
TEST_F(CheckReleaseTest, AReleaseThatFindsNoHolderSaysItEndedNothingAndWhy) {
    const std::string file = tmp.file("held.txt");
    kernel32->open_succeeds = false;
    procs->procs[13].attrs.name = "viewer";
    procs->procs[13].files_fail = quorvel::testing::FakeProcesses::Fail::denied;
    procs->procs[13].cwd_fail = quorvel::testing::FakeProcesses::Fail::denied;
    const std::string why =
        "Ended nothing: no process holding it was found, but 1 process could not be inspected (access denied); the "
        "holder may be among them.";
    EXPECT_EQ(check({"--release=end", "--yes", file}), 1);
    EXPECT_EQ(output.err, why + "\n");
    EXPECT_NE(output.out.find("Status: LOCKED"), std::string::npos) << output.out;
    EXPECT_TRUE(procs->actions.empty());

    EXPECT_EQ(check({"--release=end", "--yes", "--json", file}), 1);
    EXPECT_EQ(output.err, "");
    const auto doc = nlohmann::json::parse(output.out);
    EXPECT_EQ(doc["processes"], nlohmann::json::array());
    EXPECT_EQ(doc["reason"], why);
    EXPECT_EQ(doc["after"]["status"], "locked");
}

TEST_F(CheckReleaseTest, TheShellThisCheckRunsUnderIsNeverEnded) {
    const std::string folder = tmp.dir("work");
    procs->procs[12].cwd = folder;
    procs->procs[12].attrs.name = "bash";
    procs->procs[13].cwd = folder;
    procs->procs[13].attrs.name = "editor";
    kernel32->open_succeeds = false;
    services.grace_period = std::chrono::milliseconds(0);
    procs->above = {12, 7};
    services.interactive = [] { return true; };
    std::string asked;
    services.ask = [&](const std::string& question) {
        asked = question;
        return std::optional<std::string>("y");
    };

    EXPECT_EQ(check({"--release=end", folder}), 1) << output.out;
    EXPECT_NE(asked.find("• editor (PID: 13)\n"), std::string::npos) << asked;
    // What is left is said before the question is put, and the question
    // does not promise that the folder will be free.
    EXPECT_NE(asked.find("\n\nThese will not be ended:\n• bash (PID: 12) — this check runs under it\n\nTerminating"),
              std::string::npos)
        << asked;
    EXPECT_NE(asked.find("• Not release the file/folder lock"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("• Release the file/folder lock"), std::string::npos) << asked;
    EXPECT_EQ(procs->actions, (std::vector<std::string>{"term 13", "wait 13"}));
    EXPECT_EQ(output.out.rfind("Ended editor (PID: 13)\nDid not end bash (PID: 12): this check runs under it\n\n", 0),
              0u)
        << output.out;

    procs->procs.erase(13);
    procs->actions.clear();
    asked.clear();
    EXPECT_EQ(check({"--release=end", "--yes", folder}), 1) << output.out;
    EXPECT_EQ(output.err.rfind("The file/folder is held by processes this check runs under", 0), 0u) << output.err;
    EXPECT_EQ(output.out.rfind("Did not end bash (PID: 12): this check runs under it\n\n", 0), 0u) << output.out;
    EXPECT_NE(output.out.find("Status: LOCKED"), std::string::npos) << output.out;
    EXPECT_EQ(asked, "");
    EXPECT_TRUE(procs->actions.empty());
    EXPECT_EQ(check({"--json", "--release=end", "--yes", folder}), 1) << output.out;
    const auto report = nlohmann::json::parse(output.out);
    EXPECT_EQ(report["processes"],
              nlohmann::json::parse(R"([{"pid": 12, "name": "bash", "outcome": "skipped", "reason": "runs_under"}])"));
    EXPECT_EQ(report["after"]["status"], "locked");
    EXPECT_TRUE(procs->actions.empty());
}

// The analysis after the work fails: the holders already ended are told all
// the same, before the failure (exit 2), and under --json in the one error
// object.
TEST_F(CheckReleaseTest, HoldersEndedBeforeAFailureAreStillTold) {
    const std::string file = tmp.file("held.txt");
    procs->procs[12].files = std::vector<OpenFile>{{file}};
    procs->procs[12].attrs.name = "editor";
    kernel32->open_succeeds = false;
    services.grace_period = std::chrono::milliseconds(0);
    procs->on_scan = [&] {
        if (!procs->actions.empty()) throw std::runtime_error("cannot read /proc");
    };
    const std::string failure =
        "Ended 1 process(es), but the file/folder could not be checked again: Failed to check file lock: cannot "
        "list processes: cannot read /proc";

    EXPECT_EQ(check({"--release=end", "--yes", file}), 2) << output.out;
    EXPECT_EQ(output.out.rfind("Ended editor (PID: 12)\n\n" + std::string(80, '='), 0), 0u) << output.out;
    EXPECT_NE(output.out.find("Error: " + failure + "\n"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("Status:"), std::string::npos) << output.out;

    procs->procs[12].files = std::vector<OpenFile>{{file}};
    procs->actions.clear();
    EXPECT_EQ(check({"--json", "--release=end", "--yes", file}), 2) << output.out;
    const auto report = nlohmann::json::parse(output.out);
    EXPECT_EQ(report["error"], failure);
    EXPECT_EQ(report["release"], "end");
    EXPECT_EQ(report["processes"], nlohmann::json::parse(R"([{"pid": 12, "name": "editor", "outcome": "ended"}])"));
}

// Where the system can close handles: each is closed in its holder, which
// keeps running; what no handle closes is named and left alone.
TEST_F(CheckReleaseTest, ReleaseCloseClosesTheHandlesAndNamesWhatItLeft) {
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
    EXPECT_EQ(output.out.rfind(kClosedEditor + file + "\n\n", 0), 0u) << output.out;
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
    EXPECT_EQ(output.out.rfind(kClosedEditor + file + "\n" + "Left alone: shell (PID: 13) holds " + folder +
                                   " as its working directory\n" +
                                   "Use --release=end to end the processes that still hold it.\n\n",
                               0),
              0u)
        << output.out;
}

// pid 1, a kernel thread, a critical process: named apart in the question
// and never ended; a target held only by them is refused before any
// question, and says why.
TEST_F(CheckReleaseTest, SystemProcessesAreNamedApartAndNeverEnded) {
    const std::string file = tmp.file("held.txt");
    procs->procs[1].files = std::vector<OpenFile>{{file}};
    procs->procs[1].attrs.name = "init";
    procs->procs[1].system_critical = true;
    procs->procs[12].files = std::vector<OpenFile>{{file}};
    procs->procs[12].attrs.name = "editor";
    kernel32->open_succeeds = false;
    services.grace_period = std::chrono::milliseconds(0);
    services.interactive = [] { return true; };
    std::string asked;
    services.ask = [&](const std::string& question) {
        asked = question;
        return std::optional<std::string>("y");
    };

    EXPECT_EQ(check({"--release=end", file}), 1) << output.out;
    EXPECT_NE(asked.find("• editor (PID: 12)\n\nThese system processes will not be ended:\n• init (PID: 1)\n"),
              std::string::npos)
        << asked;
    EXPECT_EQ(procs->actions, (std::vector<std::string>{"term 12", "wait 12"}));
    EXPECT_EQ(output.out.rfind("Ended editor (PID: 12)\n"
                               "Did not end init (PID: 1): a system process, which Quorvel does not end\n\n",
                               0),
              0u)
        << output.out;

    // Held by init alone: nothing to ask, nothing ended, and the reason.
    procs->procs.erase(12);
    procs->actions.clear();
    asked.clear();
    for (const char* kind : {"--release=end", "--release=close"}) {
        SCOPED_TRACE(kind);
        procs->can_close = true;
        EXPECT_EQ(check({kind, file}), 1) << output.out;
        EXPECT_EQ(output.err, "The file/folder is held only by system processes, which Quorvel does not end.\n");
        EXPECT_NE(output.out.find("Status: LOCKED"), std::string::npos) << output.out;
        EXPECT_EQ(asked, "");
        EXPECT_TRUE(procs->actions.empty());
    }
    EXPECT_EQ(check({"--json", "--release=end", file}), 1) << output.out;
    const auto report = nlohmann::json::parse(output.out);
    EXPECT_EQ(report["release"], "end");
    EXPECT_EQ(report["processes"],
              nlohmann::json::parse(R"([{"pid": 1, "name": "init", "outcome": "system", "reason": "system"}])"));
    EXPECT_EQ(report["after"]["status"], "locked");
    EXPECT_EQ(report["after"]["holders"][0]["pid"], 1);
    EXPECT_EQ(output.err, release::kOnlySystemText + "\n");
}

// The shell that started the check is never ended, and is named apart in
// the question; the login session's own service manager is named plainly
// there, ended only on an answer given there, never under --yes; no advice
// gives a command that ends a session.
TEST_F(CheckReleaseTest, WhatTheCheckOrTheSessionRunsUnderIsAskedAboutPlainly) {
    const std::string file = tmp.file("held.txt");
    procs->procs[40].files = std::vector<OpenFile>{{file}};
    procs->procs[40].attrs.name = "bash";
    procs->procs[41].files = std::vector<OpenFile>{{file}};
    procs->procs[41].attrs.name = "systemd";
    procs->procs[41].services = {{"user@1000.service", std::nullopt, true}};
    procs->procs[42].files = std::vector<OpenFile>{{file}};
    procs->procs[42].attrs.name = "editor";
    procs->above = {40, 30};
    kernel32->open_succeeds = false;
    services.grace_period = std::chrono::milliseconds(0);
    services.interactive = [] { return true; };
    std::string asked;
    services.ask = [&](const std::string& question) {
        asked = question;
        return std::optional<std::string>("n");
    };
    EXPECT_EQ(check({"--release=end", file}), 1) << output.out;
    // The check never ends what it runs under: named apart, never asked.
    EXPECT_NE(asked.find("• systemd (PID: 41) — service user@1000.service of the login session: ending it "
                         "ends the session\n• editor (PID: 42)\n"),
              std::string::npos)
        << asked;
    EXPECT_NE(asked.find("These will not be ended:\n• bash (PID: 40) — this check runs under it"), std::string::npos)
        << asked;

    EXPECT_EQ(check({"--release=end", "--yes", file}), 1) << output.out;
    EXPECT_EQ(procs->actions, (std::vector<std::string>{"term 42", "wait 42"}));
    EXPECT_EQ(output.out.rfind("Did not end systemd (PID: 41): this check or a login session may end with it; "
                               "without --yes it is asked about\n"
                               "Ended editor (PID: 42)\n"
                               "Did not end bash (PID: 40): this check runs under it\n",
                               0),
              0u)
        << output.out;
    EXPECT_EQ(check({"--json", file}), 1) << output.out;
    const auto report = nlohmann::json::parse(output.out);
    EXPECT_EQ(report["holders"][1]["services"][0]["stop"], nullptr) << output.out;

    // Its manager starting it again gets no command that would end the
    // session.
    lock_info ended{{}}, again{{}};
    ended[0].services = again[0].services = procs->procs[41].services;
    EXPECT_EQ(release::restarted_services_text(ended, again),
              "\n\nuser@1000.service was started again by its service manager; it belongs to the login session, "
              "which stopping it would end.");
}

// A failure once a holder has been ended (the target cannot be looked up
// again: no process may be started for the lookup; the next holder cannot
// be opened at all): what was ended is said with the failure, in text and
// in JSON, never lost and never a verdict.
TEST_F(CheckReleaseTest, AFailureAfterAHolderWasEndedKeepsWhatWasEnded) {
    const std::string file = tmp.file("held.txt");
    procs->procs[12].files = std::vector<OpenFile>{{file}};
    procs->procs[12].attrs.name = "editor";
    kernel32->open_succeeds = false;
    services.grace_period = std::chrono::milliseconds(0);
    services.analysis.resolve = [&](const std::string& path) {
        if (!procs->actions.empty()) throw std::runtime_error("cannot look the path up: out of processes");
        return platform::resolve_target(path);
    };
    EXPECT_EQ(check({"--release=end", "--yes", file}), 2) << output.out;
    EXPECT_EQ(output.out.rfind("Ended editor (PID: 12)\n\n", 0), 0u) << output.out;
    EXPECT_NE(output.out.find("Ended 1 process(es), but the file/folder could not be checked again: cannot look the "
                              "path up: out of processes"),
              std::string::npos)
        << output.out;
    EXPECT_EQ(output.out.find("Status:"), std::string::npos) << output.out;

    // A holder that cannot be opened at all, after one that was ended.
    procs->procs[12].killed = false;
    procs->actions.clear();
    procs->procs[13].files = std::vector<OpenFile>{{file}};
    procs->procs[13].attrs.name = "viewer";
    procs->procs[13].open_fail = quorvel::testing::FakeProcesses::Fail::other;
    services.analysis.resolve = [](const std::string& path) { return platform::resolve_target(path); };
    EXPECT_EQ(check({"--release=end", "--yes", file}), 2) << output.out;
    EXPECT_EQ(output.out.rfind("Ended editor (PID: 12)\n\n", 0), 0u) << output.out;
    EXPECT_NE(output.out.find("Error releasing lock: unexpected failure. Ended 1 process(es) before this failure."),
              std::string::npos)
        << output.out;
    procs->procs.erase(13);
    services.analysis.resolve = [&](const std::string& path) {
        if (!procs->actions.empty()) throw std::runtime_error("cannot look the path up: out of processes");
        return platform::resolve_target(path);
    };

    procs->procs[12].killed = false;
    procs->actions.clear();
    EXPECT_EQ(check({"--json", "--release=end", "--yes", file}), 2) << output.out;
    const auto report = nlohmann::json::parse(output.out);
    EXPECT_EQ(report["error"],
              "Ended 1 process(es), but the file/folder could not be checked again: cannot look the path up: out of "
              "processes");
}

}  // namespace
}  // namespace quorvel::cli
