// How a release of either kind went, as the window and the check say it:
// only a target seen free afterwards is success.
#include "app/release_steps.h"

#include <gtest/gtest.h>

namespace quorvel::app {
namespace {

// Builds an ending result. A nullopt after means no probe was taken afterwards; gone marks a
// target that no longer exists.
ReleaseResult ended(int count, std::optional<Verdict> after, bool gone = false) {
    ReleaseResult r;
    r.kind = ReleaseKind::end;
    r.ended = count;
    if (after) {
        r.after = ProbeResult{};
        r.after->verdict = *after;
    }
    r.target_gone = gone;
    return r;
}

// Builds a closing result with counts of handles closed and of processes they were in, plus an
// optional after-probe verdict.
ReleaseResult closed(int handles, int processes, std::optional<Verdict> after) {
    ReleaseResult r;
    r.kind = ReleaseKind::close;
    r.closed = {handles, processes};
    if (after) {
        r.after = ProbeResult{};
        r.after->verdict = *after;
    }
    return r;
}

// Still held afterwards by a working directory, which no handle closes.
ReleaseResult held_beyond_handles() {
    ReleaseResult r = closed(1, 1, Verdict::locked);
    process_info holder;
    holder.pid = 7;
    Hold cwd;
    cwd.path = "/w";
    cwd.how = HoldKind::working_directory;
    holder.holds.push_back(cwd);
    r.after->holders.push_back(holder);
    return r;
}

// Success takes either an unlocked after-probe or a gone target. Each other verdict, and a zero
// count, gives a warning.
TEST(ReleaseOutcome, OnlyATargetSeenFreeIsSuccess) {
    const struct {
        const char* what;
        ReleaseResult result;
        Tone tone;
        std::string text;
    } cases[] = {
        {"ended, free", ended(2, Verdict::unlocked), Tone::success, release::success_text(2)},
        {"ended, gone", ended(1, std::nullopt, true), Tone::success, release::success_text(1)},
        {"ended, still held", ended(1, Verdict::locked), Tone::warning,
         "Ended 1 process(es), but the file/folder is still locked."},
        {"ended, not verified", ended(3, Verdict::not_verified), Tone::warning,
         "Ended 3 process(es), but the file/folder could not be verified free: not every process could be "
         "inspected."},
        {"ended, access denied", ended(1, Verdict::access_denied), Tone::warning,
         "Ended 1 process(es). Nothing holds the file/folder now, but it cannot be opened for writing."},
        {"nothing ended", ended(0, std::nullopt), Tone::warning, release::kNothingEndedText},
        {"closed, free", closed(2, 1, Verdict::unlocked), Tone::success,
         "Closed 2 handle(s) in 1 process(es). The file/folder is now free."},
        {"closed, not verified", closed(2, 1, Verdict::not_verified), Tone::warning,
         "Closed 2 handle(s) in 1 process(es), but the file/folder could not be verified free: not every process "
         "could be inspected."},
        {"closed, access denied", closed(1, 1, Verdict::access_denied), Tone::warning,
         "Closed 1 handle(s) in 1 process(es). Nothing holds the file/folder now, but it cannot be opened for "
         "writing."},
        {"closed, still held", closed(0, 0, Verdict::locked), Tone::warning,
         "Closed 0 handle(s), but the file/folder is still locked."},
        {"closed, held beyond handles", held_beyond_handles(), Tone::warning,
         "Closed 1 handle(s), but the file/folder is still locked.\n\n" + release::kUseForceReleaseText},
    };
    // Tone and full text are both compared exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Message m = outcome_message(c.result);
        EXPECT_EQ(m.tone, c.tone);
        EXPECT_EQ(m.text, c.text);
    }
}

}  // namespace
}  // namespace quorvel::app
