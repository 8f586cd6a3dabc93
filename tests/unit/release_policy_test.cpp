// What a release may end, for each kind of holder and each front: the one
// rule the window and quorvel-check both render.
#include "app/release_policy.h"

#include <gtest/gtest.h>

#include "app/release_steps.h"
#include "fakes.h"

namespace quorvel::app {
namespace {

using testing::FakeProcesses;

// Each kind is a distinct pid, so a holder's kind is known from its pid alone. The values run
// without a gap from ordinary to system, which the fixture's registration loop depends on.
enum Kind : platform::Pid {
    ordinary = 10,
    starter = 11,  // this program runs under it
    reader = 12,   // reads this program's output
    terminal = 13,
    session_service = 14,
    seen_by_tool_only = 15,
    system = 16,
};

// Builds a holder named "p" plus its pid (so terminal appears as "p13" in the question text) with
// start time 1. Only session_service gets a service entry in a user's manager, and only
// seen_by_tool_only is marked as found by the handle tool. Every other kind differs from ordinary
// only through the fixture's fake table.
process_info holder(platform::Pid pid) {
    process_info p;
    p.pid = pid;
    p.name = "p" + std::to_string(pid);
    p.start_time = 1;
    if (pid == session_service) p.services = {platform::Service{"user@1000.service", 1000u, true}};
    if (pid == seen_by_tool_only) p.source = HolderSource::handle_tool;
    return p;
}

// Gives each kind its standing in the fake process table. Starter is listed in above, reader in
// peers, terminal in terminal_sessions, and system is flagged system-critical. The remaining kinds
// are plain entries.
struct Policy : ::testing::Test {
    FakeProcesses procs;
    Policy() {
        // A kind added outside the ordinary..system range would be left out of the table, so every
        // kind must keep a pid inside it.
        for (platform::Pid pid = ordinary; pid <= system; ++pid) procs.procs[pid] = {};
        procs.above = {starter};
        procs.peers = {reader};
        procs.terminal_sessions = {terminal};
        procs.procs[system].system_critical = true;
    }
    // Returns a locked probe whose holders are the given pids, in the given order.
    ProbeResult held_by(const std::vector<platform::Pid>& pids) {
        ProbeResult r;
        r.verdict = Verdict::locked;
        for (platform::Pid pid : pids) r.holders.push_back(holder(pid));
        return r;
    }
    // Plans with ordinary always held beside the pid under test, so each plan keeps one holder to
    // end, unlike the single-holder refusal cases below. It returns the entry for pid (the first
    // match when pid is ordinary itself). If the plan lists no entry, it records a failure and
    // returns a default entry.
    PlannedHolder planned(ReleaseKind kind, Front front, platform::Pid pid) {
        const ReleasePlan plan = plan_release(kind, front, procs, held_by({ordinary, pid}));
        for (const PlannedHolder& p : plan.holders)
            if (p.holder.pid == pid) return p;
        ADD_FAILURE() << "no plan for " << pid;
        return {};
    }
};

TEST_F(Policy, EachKindOfHolderHasOneFateOnEachFront) {
    // Each row gives one kind's fate on four fronts: ending from the window, ending at a terminal,
    // ending unattended, and closing handles at a terminal. For example, a terminal session is
    // asked about at the window and terminal, left when unattended, and simply ended when closing.
    constexpr Fate E = Fate::end, A = Fate::ask, L = Fate::leave;
    const struct {
        Kind kind;
        Reason reason;
        Fate window, terminal, unattended;  // ending
        Fate close;                         // closing handles, at a terminal
    } cases[] = {
        {ordinary, Reason::holds_it, E, E, E, E},
        {starter, Reason::runs_under, A, L, L, L},
        {reader, Reason::reads_output, L, L, L, L},
        {terminal, Reason::terminal_session, A, A, L, E},
        {session_service, Reason::login_service, A, A, L, E},
        {seen_by_tool_only, Reason::only_handle_tool, A, A, L, A},
        {system, Reason::system, L, L, L, L},
    };
    // Seven kinds on four fronts give 28 plans, each traced by kind and by the integer values of
    // front and release kind.
    for (const auto& c : cases) {
        SCOPED_TRACE("holder " + std::to_string(c.kind));
        const struct {
            ReleaseKind kind;
            Front front;
            Fate fate;
        } fronts[] = {{ReleaseKind::end, Front::window, c.window},
                      {ReleaseKind::end, Front::terminal, c.terminal},
                      {ReleaseKind::end, Front::unattended, c.unattended},
                      {ReleaseKind::close, Front::terminal, c.close}};
        for (const auto& f : fronts) {
            SCOPED_TRACE("front " + std::to_string(static_cast<int>(f.front)) + ", kind " +
                         std::to_string(static_cast<int>(f.kind)));
            const PlannedHolder p = planned(f.kind, f.front, c.kind);
            EXPECT_EQ(p.fate, f.fate);
            // Closing ends no session: a terminal's or a session's process is then just a holder.
            const bool plain = f.kind == ReleaseKind::close &&
                               (c.reason == Reason::terminal_session || c.reason == Reason::login_service);
            // When closing, terminal and session_service are expected to report holds_it. On the
            // three ending fronts they keep terminal_session and login_service.
            EXPECT_EQ(p.reason, plain ? Reason::holds_it : c.reason);
        }
    }
}

// Whatever a front leaves is left whole: nothing to end is a refusal, with
// words that fit the reason, the kind and the target.
TEST_F(Policy, NothingLeftToEndIsARefusalThatSaysWhy) {
    // A nullopt refusal means the plan goes on to its question, and text is then unused. Otherwise
    // text must be the start of the refusal's message.
    const struct {
        const char* label;
        ReleaseKind kind;
        Front front;
        std::vector<platform::Pid> holders;
        bool folder;
        std::optional<Refusal> refusal;
        std::string text;  // the start of the refusal's text
    } cases[] = {
        {"the window asks about its starter", ReleaseKind::end, Front::window, {starter}, true, std::nullopt, ""},
        {"the check's shell in the folder",
         ReleaseKind::end,
         Front::terminal,
         {starter},
         true,
         Refusal::only_left,
         "The file/folder is held by processes this check runs under (the shell that started it, say), which it "
         "does not end. Leave the folder in them, or run the check from another one."},
        {"the check's shell writing to the file, closing",
         ReleaseKind::close,
         Front::terminal,
         {starter},
         false,
         Refusal::only_left,
         "The file/folder is held by processes this check runs under (the shell that started it, say), which it "
         "does not touch. Close the file/folder in them, or run the check from another terminal."},
        {"a pipeline's reader",
         ReleaseKind::end,
         Front::unattended,
         {reader},
         true,
         Refusal::only_left,
         "The file/folder is held by the other ends of this program's output"},
        {"a terminal session under --yes",
         ReleaseKind::end,
         Front::unattended,
         {terminal, session_service},
         true,
         Refusal::only_left,
         "The file/folder is held only by processes that --yes leaves"},
        {"a terminal session at the terminal", ReleaseKind::end, Front::terminal, {terminal}, true, std::nullopt, ""},
        {"system processes",
         ReleaseKind::end,
         Front::window,
         {system},
         true,
         Refusal::only_system,
         release::kOnlySystemText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The folder flag and the kind together choose the advice. The two starter cases differ in
        // both, and read "Leave the folder…" versus "Close the file/folder…".
        const ReleasePlan plan = plan_release(c.kind, c.front, procs, held_by(c.holders), c.folder);
        EXPECT_EQ(plan.refusal, c.refusal);
        const auto message = refusal(plan);
        // A message exists exactly when the plan carries a refusal.
        ASSERT_EQ(message.has_value(), c.refusal.has_value());
        if (message) {
            // rfind with position 0 matches only at the start, so this is a prefix test.
            EXPECT_EQ(message->text.rfind(c.text, 0), 0u) << message->text;
        }
    }
    // A probe with no holders is refused as not_locked before any fate is weighed.
    EXPECT_EQ(plan_release(ReleaseKind::end, Front::window, procs, ProbeResult{}).refusal, Refusal::not_locked);
}

// The question names what is left before it asks, and promises the lock
// released only when nothing is left holding it.
TEST_F(Policy, TheQuestionSaysWhatStaysHeldBeforeItAsks) {
    // The kernel entry "swap" is a hold that no process fate covers, so the question must list it
    // among what stays held.
    ProbeResult with_kernel = held_by({ordinary, terminal});
    with_kernel.kernel = {"swap"};
    // At a terminal, terminal is asked about, so it is listed with its closing warning; the kernel
    // follows under the left-alone heading.
    const std::string asked = question(plan_release(ReleaseKind::end, Front::terminal, procs, with_kernel));
    EXPECT_NE(asked.find("• p10 (PID: 10)\n• p13 (PID: 13) — a process of a terminal session: ending it closes that "
                         "terminal and what runs in it\n\nAlso held by these, which Quorvel leaves alone:\n• the "
                         "kernel (swap)\n\nTerminating these processes will:\n"),
              std::string::npos)
        << asked;
    // The kernel still holds after the ending, so the question promises no release.
    EXPECT_NE(asked.find("• Not release the file/folder lock"), std::string::npos) << asked;
    // 33 is the length of "Are you sure you want to proceed?", so this asserts the question ends
    // with that sentence.
    EXPECT_EQ(asked.rfind("Are you sure you want to proceed?"), asked.size() - 33) << asked;

    // With only ordinary holding, nothing is left, so release is promised.
    const std::string whole = question(plan_release(ReleaseKind::end, Front::window, procs, held_by({ordinary})));
    EXPECT_NE(whole.find("• Release the file/folder lock\n"), std::string::npos) << whole;

    const std::string own = question(plan_release(ReleaseKind::end, Front::window, procs, held_by({starter})));
    // The window asks about its starter rather than refusing, and lists it with the ancestor text.
    EXPECT_NE(own.find("• p11 (PID: 11) — " + release::kAncestorText), std::string::npos) << own;
}

}  // namespace
}  // namespace quorvel::app
