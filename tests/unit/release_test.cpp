/*
 * Checks the release module's fixed texts and terminate_holders against a FakeProcesses table,
 * which records each request sent as a string such as "term 10" or "wait 20", so tests can assert
 * exact order. Confirmation and service texts are compared whole or by the listed section. For
 * terminate_holders, the expected order is terminate, wait, then kill and a second wait only for a
 * process that outlived the first wait. Only processes seen gone are counted, and progress is
 * reported once per handled holder. Holders that are system-critical, ours, unidentifiable, or
 * gone or refused are skipped without any request; any other failure throws.
 */
#include <gtest/gtest.h>

#include "app/release_steps.h"
#include "fakes.h"
#include "release/release.h"

namespace quorvel::release {
namespace {

using testing::FakeProcesses;

// The start time is the identity the fake's own start is compared against. A mismatch reads as a
// reused pid and nullopt as no identity; both are skipped.
process_info record(platform::Pid pid, const std::string& name, std::optional<std::uint64_t> start = 1) {
    process_info p;
    p.pid = pid;
    p.name = name;
    p.start_time = start;
    return p;
}

TEST(ConfirmationText, ListsHoldersWithBulletsAndBlankLines) {
    const std::string expected =
        "\u26A0\uFE0F WARNING: Force Release Operation\n\n"
        "The following processes are locking the target:\n\n"
        "\u2022 editor (PID: 12)\n\u2022 Unknown (PID: 345)\n\n"
        "Terminating these processes will:\n"
        "\u2022 Close the applications immediately\n"
        "\u2022 Release the file/folder lock\n"
        "\u2022 May cause data loss if unsaved work exists\n\n"
        "Are you sure you want to proceed?";
    // Holders are listed in the order given, each as "name (PID: n)".
    EXPECT_EQ(confirmation_text({record(12, "editor"), record(345, "Unknown")}), expected);
}

TEST(ConfirmationText, NamesTheSystemProcessesThatWillNotBeEnded) {
    FakeProcesses procs;
    for (platform::Pid pid : {1, 12, 2, 345}) procs.procs[pid] = {};
    procs.procs[1].system_critical = true;
    procs.procs[2].system_critical = true;
    ProbeResult held;
    held.verdict = Verdict::locked;
    held.holders = {record(1, "init"), record(12, "editor"), record(2, "kthreadd"), record(345, "Unknown")};
    // Pids 1 and 2 are flagged system-critical, so the plan ends only 12 and 345, keeping their
    // original order.
    const app::ReleasePlan plan = app::plan_release(app::ReleaseKind::end, app::Front::window, procs, held);
    const lock_info to_end = plan.to_release();
    ASSERT_EQ(to_end.size(), 2u);
    EXPECT_EQ(to_end[0].pid, 12);
    EXPECT_EQ(to_end[1].pid, 345);
    const std::string expected =
        "\u26A0\uFE0F WARNING: Force Release Operation\n\n"
        "The following processes are locking the target:\n\n"
        "\u2022 editor (PID: 12)\n\u2022 Unknown (PID: 345)\n\n"
        "These system processes will not be ended:\n"
        "\u2022 init (PID: 1)\n\u2022 kthreadd (PID: 2)\n\n"
        "Terminating these processes will:\n"
        "\u2022 Close the applications immediately\n"
        "\u2022 Not release the file/folder lock: what is left alone above still holds it\n"
        "\u2022 May cause data loss if unsaved work exists\n\n"
        "Are you sure you want to proceed?";
    // The system processes still hold it: the question promises no release.
    EXPECT_EQ(app::question(plan), expected);
}

// A service is marked where it is listed; one that its manager started again
// after the release is named with the command that stops it there.
TEST(ServiceTexts, MarkTheServiceAndNameOneStartedAgain) {
    process_info demo = record(12, "demo");
    // The empty second field marks a service with no user manager, unlike the 1000u one below that
    // the restart check treats as different.
    demo.services = {platform::Service{"demo.service", {}}};
    process_info host = record(14, "svchost.exe");
    host.services = {platform::Service{"Dnscache", {}}, platform::Service{"LanmanWorkstation", {}}};
    EXPECT_NE(confirmation_text({demo, record(13, "sh"), host})
                  .find("\u2022 demo (PID: 12) \u2014 service demo.service, which its manager may restart\n"
                        "\u2022 sh (PID: 13)\n"
                        "\u2022 svchost.exe (PID: 14) \u2014 services Dnscache, LanmanWorkstation, which its manager "
                        "may restart\n\n"),
              std::string::npos);

    process_info again = record(99, "demo");
    again.services = demo.services;
    process_info other = record(98, "cron");
    other.services = {platform::Service{"cron.service", {}}};
    // The first list is the ended holders and the second the processes seen afterwards. again
    // appears twice, yet demo.service is named once. cron.service was not ended, so it is not
    // mentioned.
    EXPECT_EQ(restarted_services_text({demo}, {again, other, again}),
              "\n\ndemo.service was started again by its service manager; stop it there (" +
                  platform::stop_service_command(demo.services[0]) + ").");
    // A holder with no services can have none started again, so the text is empty.
    EXPECT_EQ(restarted_services_text({record(12, "demo")}, {again}), "");
    // Nothing afterwards runs a service, so the text is empty.
    EXPECT_EQ(restarted_services_text({demo}, {record(5, "sh")}), "");
    // A process that hosts several: one command per service.
    process_info host_again = record(100, "svchost.exe");
    host_again.services = host.services;
    // One sentence and stop command per service, in the order the host lists them.
    EXPECT_EQ(restarted_services_text({host}, {host_again}),
              "\n\nDnscache was started again by its service manager; stop it there (" +
                  platform::stop_service_command(host.services[0]) +
                  ").\n\nLanmanWorkstation was started again by its service manager; stop it there (" +
                  platform::stop_service_command(host.services[1]) + ").");
    // The same name in a user's manager is another service.
    process_info user_demo = record(101, "demo");
    user_demo.services = {platform::Service{"demo.service", 1000u}};
    EXPECT_EQ(restarted_services_text({demo}, {user_demo}), "");
}

TEST(CompletionTexts, AreExact) {
    EXPECT_EQ(success_text(2),
              "\u2705 Successfully terminated 2 process(es).\n\nThe file/folder lock has been released.\n"
              "Refreshing analysis...");
    // A release that ended nothing says so, and claims nothing.
    app::ReleaseResult nothing_ended;
    // A result built with no fields set is expected to read as nothing ended, a warning that
    // claims no release.
    EXPECT_EQ(app::outcome_message(nothing_ended),
              (app::Message{app::Tone::warning,
                            "\u26A0\uFE0F No processes were terminated.\n\nThe file/folder may still be locked by:\n"
                            "\u2022 System processes\n\u2022 Processes with higher privileges\n"
                            "\u2022 Processes that couldn't be accessed"}));
    EXPECT_EQ(still_locked_text(3), "Ended 3 process(es), but the file/folder is still locked.");
    // The first number is holders handled so far, the second the total being ended.
    EXPECT_EQ(progress_text(2, 5), "\u23F3 Releasing lock... (2 of 5)");
    // Nothing holds the target: the release stops before its question.
    FakeProcesses procs;
    const ProbeResult free_target;
    // An empty probe is refused before any question, with this exact text.
    const auto stop = app::refusal(app::plan_release(app::ReleaseKind::end, app::Front::window, procs, free_target));
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->text, "File/folder is not locked or no locking processes found.");
}

// Pid 20 ignores the terminate request, so after its wait it is killed and waited on again. Both
// end up gone, giving a count of 2 and progress (1, 2) then (2, 2).
TEST(TerminateHolders, TerminatesThenKillsAfterTheGracePeriod) {
    FakeProcesses procs;
    procs.procs[10] = {};
    procs.procs[20] = {};
    procs.procs[20].exits_on_terminate = false;
    std::vector<std::pair<int, int>> progress;
    EXPECT_EQ(terminate_holders(procs, {record(10, "a"), record(20, "b")}, kGracePeriod,
                                [&](int done, int total) { progress.emplace_back(done, total); }),
              2);
    EXPECT_EQ(procs.actions,
              (std::vector<std::string>{"term 10", "wait 10", "term 20", "wait 20", "kill 20", "wait 20"}));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
}

// Both requests were sent, but the process survives the kill, so it counts for nothing.
TEST(TerminateHolders, CountsOnlyWhatIsSeenGone) {
    FakeProcesses procs;
    procs.procs[10] = {};
    procs.procs[10].exits_on_terminate = false;
    procs.procs[10].survives_kill = true;
    EXPECT_EQ(terminate_holders(procs, {record(10, "stuck")}), 0);
    EXPECT_EQ(procs.actions, (std::vector<std::string>{"term 10", "wait 10", "kill 10", "wait 10"}));
}

// In each case pid 10 is skipped and pid 30 is still ended, so the count is 1.
TEST(TerminateHolders, SkipsWithoutCounting) {
    struct Case {
        const char* what;
        std::function<void(FakeProcesses&)> arrange;
        process_info holder;
    };
    const std::vector<Case> cases = {
        {"gone before opening", [](FakeProcesses& p) { p.procs.erase(10); }, record(10, "a")},
        {"may not be opened", [](FakeProcesses& p) { p.procs[10].open_fail = FakeProcesses::Fail::denied; },
         record(10, "a")},
        {"gone at the terminate request",
         [](FakeProcesses& p) { p.procs[10].terminate_fail = FakeProcesses::Fail::gone; }, record(10, "a")},
        {"denied at the terminate request",
         [](FakeProcesses& p) { p.procs[10].terminate_fail = FakeProcesses::Fail::denied; }, record(10, "a")},
        {"pid reused by a later process", [](FakeProcesses& p) { p.procs[10].start = 2; }, record(10, "a", 1)},
        {"our own process", [](FakeProcesses& p) { p.self = 10; }, record(10, "quorvel")},
        {"no identity to check", [](FakeProcesses&) {}, record(10, "a", std::nullopt)},
        {"not a process id", [](FakeProcesses&) {}, record(-1, "x")},
    };
    for (const auto& c : cases) {
        FakeProcesses procs;
        procs.procs[10] = {};
        procs.procs[30] = {};
        c.arrange(procs);
        EXPECT_EQ(terminate_holders(procs, {c.holder, record(30, "other")}), 1) << c.what;
        // A skipped holder must leave no recorded request, so the first one recorded is for pid
        // 30.
        EXPECT_EQ(procs.actions.front(), "term 30") << c.what << ": nothing may be sent to the skipped holder";
    }
}

// System processes are filtered out before the total is taken, so progress counts 2 rather than 4.
TEST(TerminateHolders, NeverTouchesASystemProcessNorCountsIt) {
    FakeProcesses procs;
    for (platform::Pid pid : {1, 10, 4, 20}) procs.procs[pid] = {};
    procs.procs[1].system_critical = true;
    procs.procs[4].system_critical = true;
    std::vector<std::pair<int, int>> progress;
    EXPECT_EQ(terminate_holders(procs, {record(1, "init"), record(10, "a"), record(4, "System"), record(20, "b")},
                                kGracePeriod, [&](int done, int total) { progress.emplace_back(done, total); }),
              2);
    EXPECT_EQ(procs.actions, (std::vector<std::string>{"term 10", "wait 10", "term 20", "wait 20"}));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    // Only system processes: nothing is sent, nothing counted.
    procs.actions.clear();
    progress.clear();
    // A list of only system processes sends no request, counts 0 and never calls the progress
    // callback.
    EXPECT_EQ(terminate_holders(procs, {record(1, "init")}, kGracePeriod,
                                [&](int done, int total) { progress.emplace_back(done, total); }),
              0);
    EXPECT_TRUE(procs.actions.empty());
    EXPECT_TRUE(progress.empty());
}

TEST(TerminateHolders, AnyOtherFailureAbandonsTheRest) {
    FakeProcesses procs;
    procs.procs[10] = {};
    procs.procs[10].terminate_fail = FakeProcesses::Fail::other;
    procs.procs[20] = {};
    // A failure other than gone or denied throws, and pid 20 never receives its terminate request.
    EXPECT_THROW(terminate_holders(procs, {record(10, "a"), record(20, "b")}), std::runtime_error);
    EXPECT_TRUE(procs.actions.empty());
}

}  // namespace
}  // namespace quorvel::release
