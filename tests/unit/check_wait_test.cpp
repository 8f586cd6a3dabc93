// quorvel-check --wait's loop on a clock of its own: how many full analyses
// a wait makes while another process closes and reopens the target every
// 50 ms, what ends it, and its limit.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "cli/wait.h"

namespace quorvel::cli {
namespace {

using namespace std::chrono_literals;
using Clock = WaitSteps::Clock;

ProbeResult answer(Verdict verdict) {
    ProbeResult r;
    r.verdict = verdict;
    return r;
}

// Time that passes only when the wait waits. The watch sees a close every
// `close_every` (none when zero): a wait returns at the next close, or when
// its timeout passes.
struct FakeTime : platform::CloseWatch {
    Clock::time_point now{};
    std::chrono::milliseconds close_every{0};
    int waits = 0, clears = 0;
    std::vector<std::chrono::milliseconds> pauses;

    void clear() override { ++clears; }
    void wait(std::chrono::milliseconds timeout) override {
        ++waits;
        pauses.push_back(timeout);
        now += close_every.count() > 0 ? std::min(timeout, close_every) : timeout;
    }
    void steer(WaitSteps& steps) {
        steps.now = [this] { return now; };
        steps.sleep = [this](std::chrono::milliseconds pause) { now += pause; };
    }
};

// A target held throughout a 10 s wait while its holder closes and reopens
// it every 50 ms: with a witness no scan follows a close; without one the
// full analyses stay at a few a second.
TEST(CheckWaitTest, ClosesEvery50msCostFewFullAnalyses) {
    const struct {
        const char* label;
        bool has_witness;
        std::chrono::milliseconds close_every;
        int most_analyses, fewest_looks;
    } cases[] = {
        // The first analysis, and one at the end for the report; a witness
        // after each close.
        {"witness says held", true, 50ms, 2, 10'000 / 50 - 1},
        {"no witness (a folder)", false, 50ms, 10'000 / static_cast<int>(kAnalysisGap.count()) + 2,
         10'000 / static_cast<int>(kAnalysisGap.count()) - 1},
        // At least once a second.
        {"no witness, no closes", false, 0ms, 10'000 / static_cast<int>(kRecheckInterval.count()) + 2, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeTime time;
        time.close_every = c.close_every;
        WaitSteps steps;
        time.steer(steps);
        int analyses = 0, witnesses = 0;
        steps.analyse = [&] {
            ++analyses;
            return answer(Verdict::locked);
        };
        if (c.has_witness)
            steps.witness = [&]() -> std::optional<bool> {
                ++witnesses;
                return true;
            };
        const WaitOutcome outcome = wait_until_free(steps, time, 10s);
        EXPECT_TRUE(outcome.timed_out);
        EXPECT_TRUE(outcome.result.locked());
        EXPECT_LE(analyses, c.most_analyses);
        EXPECT_GE(analyses + witnesses, c.fewest_looks);
        EXPECT_GE(time.now - Clock::time_point{}, 10s);
        for (const auto pause : time.pauses) EXPECT_LE(pause, kRecheckInterval);
    }
}

// The witness sees the target free: one analysis confirms it and the wait
// ends; an answer other than locked (access denied) ends it too.
TEST(CheckWaitTest, EndsOnTheFirstAnalysisThatIsNotLocked) {
    FakeTime time;
    time.close_every = 50ms;
    WaitSteps steps;
    time.steer(steps);
    std::vector<ProbeResult> answers = {answer(Verdict::locked), answer(Verdict::unlocked)};
    std::size_t analyses = 0;
    int witnesses = 0;
    steps.analyse = [&] { return answers.at(analyses++); };
    steps.witness = [&]() -> std::optional<bool> { return ++witnesses < 5; };
    WaitOutcome outcome = wait_until_free(steps, time, std::nullopt);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.result.verdict, Verdict::unlocked);
    EXPECT_EQ(analyses, 2u);
    EXPECT_EQ(witnesses, 5);
    // Each analysis' and each witness' own opens are forgotten.
    EXPECT_EQ(time.clears, 2 + 5);

    answers = {answer(Verdict::access_denied)};
    analyses = 0;
    outcome = wait_until_free(steps, time, std::nullopt);
    EXPECT_EQ(analyses, 1u);
    EXPECT_EQ(outcome.result.verdict, Verdict::access_denied);
    EXPECT_FALSE(outcome.timed_out);
}

TEST(CheckWaitTest, ALimitEndsTheWaitWithALastAnalysis) {
    FakeTime time;
    WaitSteps steps;
    time.steer(steps);
    int analyses = 0;
    steps.analyse = [&] {
        ++analyses;
        return answer(Verdict::locked);
    };
    const WaitOutcome zero = wait_until_free(steps, time, 0ms);
    EXPECT_EQ(analyses, 1);
    EXPECT_TRUE(zero.timed_out);
    EXPECT_EQ(time.waits, 0);

    // Freed just as the time runs out: the last analysis says so, and that
    // is no time-out.
    analyses = 0;
    steps.witness = [] { return std::optional<bool>(true); };
    steps.analyse = [&] { return answer(++analyses == 1 ? Verdict::locked : Verdict::unlocked); };
    const WaitOutcome freed = wait_until_free(steps, time, 2500ms);
    EXPECT_EQ(analyses, 2);
    EXPECT_FALSE(freed.timed_out);
    EXPECT_EQ(freed.result.verdict, Verdict::unlocked);
    EXPECT_EQ(time.pauses.back(), 500ms);  // never past the limit

    // The real clock and watch: the last analysis comes after the limit.
    const auto start = Clock::now();
    Clock::time_point last;
    WaitSteps real;
    real.analyse = [&] {
        last = Clock::now();
        return answer(Verdict::locked);
    };
    EXPECT_TRUE(wait_until_free(real, *platform::watch_closes(""), 50ms).timed_out);
    EXPECT_GE(last - start, 50ms);
}

}  // namespace
}  // namespace quorvel::cli
