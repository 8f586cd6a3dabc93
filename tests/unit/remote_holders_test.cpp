// Holders no process list shows (other machines' users, the kernel itself):
// how they decide the verdict, how the report, the JSON and a release show
// them, over fake sources.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "app/release_steps.h"
#include "cli/json.h"
#include "fakes.h"
#include "release/release.h"
#include "report/reports.h"
#include "temp_dir.h"

namespace quorvel {
namespace {

using platform::Remote;
using platform::RemoteLook;

using FakeSources = testing::FakeRemoteSources;

// Builds the one SMB holder the tests share. Results are checked by comparing whole Remote values,
// so any expected list must be built from this function too. Its open_id stays unset; the release
// test sets it to 42 on a copy.
Remote alice() {
    Remote r;
    r.protocol = "smb";
    r.user = "alice";
    r.machine = "WS-7";
    r.address = "192.0.2.7";
    r.path = "D:\\shares\\plans\\budget.xlsx";
    return r;
}

// Each case gives the fake remote source one fixed answer. It then checks the verdict from
// is_file_locked and how many times the source was asked.
TEST(RemoteHoldersTest, WhatTheSourcesSayDecidesTheVerdictAndAnEmptyAnswerNeverFrees) {
    RemoteLook remote_holder;
    remote_holder.remote = {alice()};
    // Each of these RemoteLook answers fills exactly one field, so each case tests one kind of
    // answer on its own.
    RemoteLook kernel;
    kernel.kernel = {"swap"};
    RemoteLook unread;
    unread.unread = {"Samba's open files could not be read (smbstatus is not installed)"};
    RemoteLook network;
    network.other_machines = true;
    RemoteLook served;
    // Keyed by pid 5, the same process the fake process list makes a holder when the case's `held`
    // flag is set.
    served.served[5] = {alice()};
    // `asked` is the number of queries the fake source should receive. It is 0 where the kernel
    // has already reported the file free.
    const struct {
        const char* label;
        RemoteLook answer;
        bool witnessed;  // the kernel saw the file free
        bool held;       // process 5 holds it
        Verdict verdict;
        int asked;
    } cases[] = {
        {"a remote holder", remote_holder, false, false, Verdict::locked, 1},
        {"the kernel", kernel, false, false, Verdict::locked, 1},
        {"a source not read", unread, false, false, Verdict::not_verified, 1},
        {"a network file system", network, false, false, Verdict::not_verified, 1},
        {"nothing said", {}, false, false, Verdict::unlocked, 1},
        {"witnessed free: not asked", remote_holder, true, false, Verdict::unlocked, 0},
        {"a local server's client", served, false, true, Verdict::locked, 1},
    };
    // A fresh temp folder and fresh fakes for every case, so the source's `asked` counter and its
    // given holders never carry over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir tmp;
        const std::string file = tmp.file("f.txt");
        auto kernel32 = std::make_shared<testing::FakeKernel32>();
        kernel32->witnessed = c.witnessed;
        auto procs = std::make_shared<testing::FakeProcesses>();
        // Only in the held case does process 5 get the file open, which makes it a local holder.
        // The source should then be handed pid 5 in holders_given.
        if (c.held) procs->procs[5].files = std::vector<testing::OpenFile>{{file, {}}};
        auto sources = std::make_shared<FakeSources>();
        sources->answer = c.answer;
        AnalysisServices services;
        services.kernel32 = kernel32;
        services.processes = procs;
        services.runner = std::make_shared<testing::FakeRunner>();
        services.remote = sources;
        const ProbeResult r = is_file_locked(services, file);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(sources->asked, c.asked);
        // A source that was never asked gave nothing to the result, so its answer fields are not
        // compared.
        if (c.asked == 0) continue;
        EXPECT_EQ(r.remote, c.answer.remote);
        EXPECT_EQ(r.kernel, c.answer.kernel);
        // The source's unread notes show up in the result as unseen.sources, not under their own
        // name.
        EXPECT_EQ(r.unseen.sources, c.answer.unread);
        EXPECT_EQ(r.holders.empty(), !c.held);
        if (c.held) {
            // The served entry for pid 5 is attached to that local holder's record as its remote
            // clients.
            EXPECT_EQ(sources->holders_given, std::vector<platform::Pid>{5});
            EXPECT_EQ(r.holders[0].remote, std::vector<Remote>{alice()});
        }
    }
}

// Builds a locked result directly, with no analysis run. This lets the report, JSON and release
// code be fed exact remote and local holders.
ProbeResult locked_by(std::vector<Remote> remote, lock_info holders = {}) {
    ProbeResult r;
    r.verdict = Verdict::locked;
    r.remote = std::move(remote);
    r.holders = std::move(holders);
    return r;
}

// An smbd process record with pid 3142 and the unit smbd.service, serving the given clients. It is
// used both as a local holder and for the restart-advice check.
process_info file_server(std::vector<Remote> served) {
    process_info p;
    p.pid = 3142;
    p.name = "smbd";
    p.start_time = 1;
    p.services = {platform::Service{"smbd.service", std::nullopt}};
    p.remote = std::move(served);
    return p;
}

// The checks below look for exact substrings and print the whole report on failure.
TEST(RemoteHoldersTest, TheReportNamesEachRemoteHolderInARecordOfItsOwn) {
    Remote nfs;
    nfs.protocol = "nfs";
    nfs.user = "Linux NFSv4.2 ws9";
    nfs.address = "192.0.2.9";
    ProbeResult r = locked_by({alice(), nfs}, {file_server({alice()})});
    r.kernel = {"loop device /dev/loop3"};
    const std::string report = report::analysis_report(r, "/t", false, "T");
    // The short per-holder line: the user, then the machine, then the address in parentheses, then
    // the protocol in upper case.
    EXPECT_NE(report.find("    Remote: alice from WS-7 (192.0.2.7) over SMB\n"), std::string::npos) << report;
    // Each remote gets a numbered record, and records are separated by 40 dashes. The NFS holder
    // has no machine, so only its address is shown; the SMB machine gets a leading double
    // backslash.
    EXPECT_NE(report.find("  Remote 1:\n    User: alice\n    Machine: \\\\WS-7 (192.0.2.7)\n    Protocol: SMB\n"
                          "    Path: D:\\shares\\plans\\budget.xlsx\n" +
                          std::string(40, '-') +
                          "\n\n  Remote 2:\n    User: Linux NFSv4.2 ws9\n    Machine: 192.0.2.9\n    Protocol: NFS\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Held by the kernel: loop device /dev/loop3\n"), std::string::npos) << report;

    // No holders at all, but a server name is set. The report then says only that server's
    // administrators can see who holds the file.
    ProbeResult server = locked_by({});
    server.held_on_server = "\\\\FS1";
    EXPECT_NE(
        report::analysis_report(server, "/t", false, "T")
            .find("The file/folder is held on the file server \\\\FS1; only its administrators can see by whom.\n"),
        std::string::npos);

    // A not_verified result prints each unread source, then the line about other machines.
    ProbeResult unverified;
    unverified.verdict = Verdict::not_verified;
    unverified.unseen.other_machines = true;
    unverified.unseen.sources = {"the NFS server's open files could not be read (access denied)"};
    const std::string note = report::analysis_report(unverified, "/t", false, "T");
    EXPECT_NE(note.find("Note: the NFS server's open files could not be read (access denied); a holder there would "
                        "not be listed.\nOpens on other machines cannot be seen from this one.\n"),
              std::string::npos)
        << note;
    // Suggesting administrator rights would mislead here, since rights would not reveal opens made
    // on other machines.
    EXPECT_EQ(note.find("administrator rights"), std::string::npos) << "rights would not show other machines";

    // In JSON a remote holder is a holder object whose process fields are null. Its source is the
    // protocol, and the remote details are nested under "remote".
    const std::string json = cli::analysis_json(locked_by({alice()}), "/t", false, "T");
    EXPECT_NE(json.find("{\"pid\":null,\"name\":null,\"exe\":null,\"cmdline\":null,\"start_time\":null,\"source\":"
                        "\"smb\",\"service\":null,\"services\":[],\"holds\":[],\"remote\":{\"user\":\"alice\","
                        "\"machine\":\"WS-7\",\"address\":\"192.0.2.7\",\"protocol\":\"smb\",\"path\":"),
              std::string::npos)
        << json;
}

TEST(RemoteHoldersTest, AReleaseEndsNoOtherMachinesProgramsAndNeverAdvisesStoppingTheFileServer) {
    auto procs = std::make_shared<testing::FakeProcesses>();
    // A set open_id marks an open that the source itself can close, which Close Handles relies on.
    Remote open = alice();
    open.open_id = 42;

    // Each plan must be refused with exactly this text. Ending a server's open adds a pointer to
    // Close Handles.
    const struct {
        const char* label;
        app::ReleaseKind kind;
        ProbeResult before;
        std::string refusal;
    } refusals[] = {
        {"end, only remote", app::ReleaseKind::end, locked_by({alice()}), release::kOnlyNetworkText},
        {"end, a server's open", app::ReleaseKind::end, locked_by({open}),
         release::kOnlyNetworkText + " " + release::kUseCloseHandlesText},
        {"close, only remote that no close reaches", app::ReleaseKind::close, locked_by({alice()}),
         release::kOnlyNetworkText},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.label);
        // procs stays an empty fake process list throughout, so only remote or kernel holders are
        // present.
        const app::ReleasePlan plan = app::plan_release(c.kind, app::Front::window, *procs, c.before);
        const auto stop = app::refusal(plan);
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop->text, c.refusal);
    }
    // Holders that are only the kernel's: ending is refused, and the refusal names the kernel's
    // use.
    ProbeResult kernel = locked_by({});
    kernel.kernel = {"swap"};
    const auto stop = app::refusal(app::plan_release(app::ReleaseKind::end, app::Front::window, *procs, kernel));
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->text,
              "The file/folder is in use by the kernel itself (swap); no process holds it for Quorvel to end.");

    // The server's open is closed by Close Handles, through the source.
    const ProbeResult served = locked_by({open});
    // Closing a network open that has an open_id is allowed, and the question lists that open.
    const app::ReleasePlan close = app::plan_release(app::ReleaseKind::close, app::Front::window, *procs, served);
    EXPECT_FALSE(app::refusal(close));
    EXPECT_NE(app::question(close).find("• alice from WS-7 over SMB: a network open"), std::string::npos)
        << app::question(close);
    AnalysisServices services;
    services.kernel32 = std::make_shared<testing::FakeKernel32>();
    services.processes = procs;
    services.runner = std::make_shared<testing::FakeRunner>();
    auto sources = std::make_shared<FakeSources>();
    services.remote = sources;
    testing::TempDir tmp;
    const platform::Target target = platform::resolve_target(tmp.file("f"));
    // resolve always hands back this same target. carry_out is given a zero wait bound.
    services.resolve = [&](const std::string&) { return target; };
    const app::ReleaseResult done = app::carry_out(close, services, target, std::chrono::milliseconds(0));
    // The source's close received exactly the one open, the one carrying open_id 42.
    EXPECT_EQ(sources->closed, std::vector<Remote>{open});
    EXPECT_EQ(app::outcome_message(done).text,
              "Closed 0 handle(s) in 0 process(es) and 1 network open(s). The file/folder is now free.");

    // Ending a file server's process: the question says whom it disconnects;
    // when its manager starts it again, no advice names the server's unit.
    const process_info server = file_server({alice()});
    // A local smbd holder serving alice. The question warns that ending it disconnects that
    // client.
    const ProbeResult held = locked_by({}, {server});
    EXPECT_NE(app::question(app::plan_release(app::ReleaseKind::end, app::Front::window, *procs, held))
                  .find("• smbd (PID: 3142) — serves alice from WS-7 over the network; ending it disconnects that "
                        "client\n"),
              std::string::npos);
    // The same server seen again under pid 3150. Because it serves remote clients, no restart
    // advice is given.
    process_info again = server;
    again.pid = 3150;
    EXPECT_EQ(release::restarted_services_text({server}, {again}), "");
    // A copy with no clients listed before and after does produce advice, which shows the clients
    // alone decide the case.
    process_info plain = server;
    plain.remote.clear();
    EXPECT_NE(release::restarted_services_text({plain}, {plain}), "");
}

}  // namespace
}  // namespace quorvel
