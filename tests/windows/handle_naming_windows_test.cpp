// Finding holders among handle records, over a fake of the system's naming:
// which handles hold, matching by name or identity, and a handle whose
// naming stalls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "platform/windows/handle_naming.h"

namespace quorvel::platform::win {
namespace {

using namespace std::chrono_literals;
using Outcome = NamedHandle::Outcome;

// Answers by handle value; the values in `stalls` block until released, as
// a query on a synchronous file with I/O pending does.
class FakeNamer final : public HandleNamer {
public:
    // Counts itself into in_flight, records the highest count seen, logs the value under the lock,
    // blocks there if the value is in stalls, then answers from answers, with a default
    // NamedHandle (as the pipe case uses) for a value that has none.
    NamedHandle name(const HandleRecord& record) override {
        const int now = ++in_flight;
        int seen = max_in_flight.load();
        // compare_exchange_weak reloads seen when it fails, so the loop ends once this call's
        // count is stored or a larger one already is; e.g. now 2, seen 1 stores 2.
        while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
        }
        {
            std::unique_lock lock(mutex);
            asked.push_back(record.value);
            // The predicate form copes with spurious wakeups and with a release that came before
            // the wait; once free is set, later stalled values pass straight through.
            if (stalls.contains(record.value)) released.wait(lock, [&] { return free; });
        }
        // Lowered before the answer is looked up; answers is read without the lock, so tests fill
        // it before the scan starts.
        --in_flight;
        const auto it = answers.find(record.value);
        return it == answers.end() ? NamedHandle{} : it->second;
    }
    // Tests call this after find_handle_holders has returned, so a stalled call still blocked in
    // name can finish before the fake is destroyed.
    void release() {
        std::lock_guard lock(mutex);
        free = true;
        released.notify_all();
    }
    // Returns a copy taken under the lock, since a call released late may still be appending.
    std::vector<std::uint64_t> asked_values() {
        std::lock_guard lock(mutex);
        return asked;
    }

    std::map<std::uint64_t, NamedHandle> answers;
    std::set<std::uint64_t> stalls;
    // in_flight counts calls between entry and the end of their wait; max_in_flight is the most
    // that were inside at once.
    std::atomic<int> in_flight{0}, max_in_flight{0};

private:
    std::mutex mutex;
    std::condition_variable released;
    // Never reset, so one release frees every stall for the rest of the fake's life.
    bool free = false;
    std::vector<std::uint64_t> asked;
};

// Cases use {7, 43} and {9, 42}, each differing from this in one part, to show both parts must
// match.
constexpr FileId kTargetId{7, 42};
constexpr std::uint32_t kReadData = 0x0012019F;        // what an open for reading and writing is granted
// Has none of the bits listed in the first test, so a record with it is never named; process 500
// below relies on this.
constexpr std::uint32_t kAttributesOnly = 0x00100080;  // FILE_READ_ATTRIBUTES | SYNCHRONIZE

Target file_target() {
    Target t;
    t.absolute = "C:\\data\\report.txt";
    t.id = kTargetId;
    return t;
}

// Its own id {7, 5} differs from the file's, so a match on the folder is told apart from a match
// on a file below it.
Target folder_target() {
    Target t;
    t.absolute = "C:\\data";
    t.id = FileId{7, 5};
    t.kind = TargetKind::folder;
    return t;
}

// Leaving the id empty models naming that yields a path but no identity.
NamedHandle file(std::string path, std::optional<FileId> id = std::nullopt) {
    return {Outcome::file, std::move(path), id};
}

// A default ScanControl, used by the tests that are not about a deadline or cancel.
const ScanControl kForever{};

TEST(HandleHolders, OnlyAHandleThatMayReadWriteExecuteOrDeleteHolds) {
    const struct {
        std::uint32_t granted;
        bool holds;
    } cases[] = {
        {0x1, true},                                    // FILE_READ_DATA (FILE_LIST_DIRECTORY on a folder)
        {0x2, true},                                    // FILE_WRITE_DATA
        {0x4, true},                                    // FILE_APPEND_DATA
        {0x20, true},                                   // FILE_EXECUTE
        {0x10000, true},                                // DELETE
        {0x80000000u, true},                            // GENERIC_READ
        {0x40000000u, true},                            // GENERIC_WRITE
        {0x20000000u, true},                            // GENERIC_EXECUTE
        {0x10000000u, true},                            // GENERIC_ALL
        {kReadData, true},   {kAttributesOnly, false},  // shells and indexers
        {0x00100100, false},                            // FILE_WRITE_ATTRIBUTES | SYNCHRONIZE
        {0x00120088, false},                            // attributes, extended attributes, READ_CONTROL, SYNCHRONIZE
        {0, false},
    };
    auto namer = std::make_shared<FakeNamer>();
    std::vector<HandleRecord> records;
    // Case i gets handle value 4 * (i + 1) in process 100, e.g. the kAttributesOnly case (index
    // 10) is value 44, and every value names the target, so only the granted mask decides.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::uint64_t value = 4 * (i + 1);
        records.push_back({100, value, cases[i].granted});
        namer->answers[value] = file("C:\\data\\report.txt", kTargetId);
    }
    const HandleFindings found = find_handle_holders(file_target(), records, namer, kForever);
    std::set<int> held;
    // at(100) needs process 100 among the holders, which the cases that hold guarantee; a Hold's
    // fd carries the handle value, so it can be compared with the values above.
    for (const Hold& h : found.holders.at(100).holds) held.insert(*h.fd);
    const auto asked = namer->asked_values();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const int value = static_cast<int>(4 * (i + 1));
        EXPECT_EQ(held.contains(value), cases[i].holds) << "granted 0x" << std::hex << cases[i].granted;
        // One that holds nothing is not even named.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), value), cases[i].holds ? 1 : 0);
    }
}

// A shown path is the named path as given, case and all, and falls back to the target's absolute
// path only when naming gave an identity but no name; a file below a folder holds without being
// the folder itself.
TEST(HandleHolders, NameOrIdentityDecideAsTheSharedRuleSays) {
    const struct {
        const char* what;
        Target target;
        NamedHandle named;
        bool holder;
        bool itself;
        std::string shown;
    } cases[] = {
        {"the file by name and identity", file_target(), file("C:\\DATA\\Report.txt", kTargetId), true, true,
         "C:\\DATA\\Report.txt"},
        {"a second name of the file (hard link)", file_target(), file("C:\\other\\alias.txt", kTargetId), true, true,
         "C:\\other\\alias.txt"},
        {"another file now under its name", file_target(), file("C:\\data\\report.txt", FileId{7, 43}), false, false,
         ""},
        {"the file, named but not identified", file_target(), file("C:\\data\\report.txt"), true, true,
         "C:\\data\\report.txt"},
        {"the file, identified but not named (a volume without a letter)", file_target(), file("", kTargetId), true,
         true, "C:\\data\\report.txt"},
        {"another file, identified but not named", file_target(), file("", FileId{9, 42}), false, false, ""},
        {"a file below the folder", folder_target(), file("C:\\data\\sub\\x.txt", FileId{7, 99}), true, false,
         "C:\\data\\sub\\x.txt"},
        {"the folder, identified but not named", folder_target(), file("", FileId{7, 5}), true, true, "C:\\data"},
        {"a sibling sharing the folder's name as prefix", folder_target(), file("C:\\database\\x.txt"), false, false,
         ""},
        {"a pipe", file_target(), NamedHandle{}, false, false, ""},
    };
    for (const auto& c : cases) {
        auto namer = std::make_shared<FakeNamer>();
        namer->answers[8] = c.named;
        // A fresh fake per case with one record, process 100 holding handle 8 with kReadData, so
        // no answer leaks between cases.
        const HandleFindings found = find_handle_holders(c.target, {{100, 8, kReadData}}, namer, kForever);
        ASSERT_EQ(found.holders.contains(100), c.holder) << c.what;
        EXPECT_TRUE(found.refused.empty() && found.timed_out.empty()) << c.what;
        if (!c.holder) continue;
        const HandleHolds& h = found.holders.at(100);
        EXPECT_EQ(h.itself, c.itself) << c.what;
        ASSERT_EQ(h.holds.size(), 1u) << c.what;
        EXPECT_EQ(h.holds[0].path, c.shown) << c.what;
        // With kReadData every hold is a descriptor with read and write access, whatever path
        // decided it.
        EXPECT_EQ(h.holds[0].how, HoldKind::descriptor);
        EXPECT_EQ(h.holds[0].access, HoldAccess::read_write);
    }
}

// A refused handle puts its process in refused rather than holders, and the scan still goes on to
// process 200.
TEST(HandleHolders, RefusedHandleMarksItsProcess) {
    auto namer = std::make_shared<FakeNamer>();
    namer->answers[4] = NamedHandle{Outcome::refused, "", std::nullopt};
    namer->answers[8] = file("C:\\data\\report.txt", kTargetId);
    const HandleFindings found =
        find_handle_holders(file_target(), {{100, 4, kReadData}, {200, 8, kReadData}}, namer, kForever);
    EXPECT_EQ(found.refused, std::set<std::uint32_t>{100});
    EXPECT_TRUE(found.holders.contains(200));
}

// A 5 ms tick keeps stall tests short; max_stalls sets how many stalls the scan absorbs, 8 here
// leaving room and 2 ending the naming in the later test.
NamingLimits quick_limits(int max_stalls) {
    NamingLimits l;
    l.tick = 5ms;
    l.ticks_before_cancel = 2;
    l.ticks_before_give_up = 4;
    l.max_stalls = max_stalls;
    return l;
}

// A stalled handle costs its process (not reached in time), not the scan:
// the handles after it are still named, one at a time.
TEST(HandleHolders, StalledHandleCountsItsProcessAsNotReachedInTime) {
    auto namer = std::make_shared<FakeNamer>();
    namer->stalls = {8};
    // Every value first names an unrelated file with its own id, then 16 is overwritten with the
    // target, so only process 400 can hold.
    for (std::uint64_t v : {4, 8, 12, 16}) namer->answers[v] = file("C:\\other\\x.txt", FileId{1, v});
    namer->answers[16] = file("C:\\data\\report.txt", kTargetId);
    const std::vector<HandleRecord> records{
        {100, 4, kReadData}, {200, 8, kReadData}, {300, 12, kReadData}, {400, 16, kReadData}};
    const HandleFindings found = find_handle_holders(file_target(), records, namer, kForever, quick_limits(8));
    // The call on value 8 is still blocked here, after the scan returned; releasing it lets that
    // worker finish.
    namer->release();
    EXPECT_EQ(found.timed_out, std::set<std::uint32_t>{200});
    EXPECT_TRUE(found.holders.contains(400));
    EXPECT_FALSE(found.holders.contains(200));
    // The stalled duplicate and the next worker's: never more.
    EXPECT_LE(namer->max_in_flight.load(), 2);
}

// After the last stall allowed, naming stops: every process with handles
// not yet named counts as not reached in time, none is dropped silently.
TEST(HandleHolders, AfterTooManyStallsEveryProcessLeftIsNotReachedInTime) {
    // Stalls on 4 and 8 use up both allowed stalls, so 12 and 16 are never named, though 16 would
    // match.
    auto namer = std::make_shared<FakeNamer>();
    namer->stalls = {4, 8};
    namer->answers[16] = file("C:\\data\\report.txt", kTargetId);
    // Process 300 owns two handles and is still counted once; process 500 holds only attributes,
    // so it is neither named nor in timed_out.
    const std::vector<HandleRecord> records{{100, 4, kReadData},
                                            {200, 8, kReadData},
                                            {300, 12, kReadData},
                                            {300, 16, kReadData},
                                            {500, 20, kAttributesOnly}};
    const HandleFindings found = find_handle_holders(file_target(), records, namer, kForever, quick_limits(2));
    // Taken before release, so it shows only what was asked during the scan: 4 and 8.
    const auto asked = namer->asked_values();
    namer->release();
    EXPECT_EQ(found.timed_out, (std::set<std::uint32_t>{100, 200, 300}));
    EXPECT_TRUE(found.holders.empty());
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{4, 8}));
    EXPECT_LE(namer->max_in_flight.load(), 2);
}

TEST(HandleHolders, ScanDeadlineAndCancelStopTheNaming) {
    auto namer = std::make_shared<FakeNamer>();
    namer->stalls = {4};
    NamingLimits patient = quick_limits(8);
    patient.ticks_before_give_up = 1'000'000;  // only the deadline ends the wait
    const std::vector<HandleRecord> records{{100, 4, kReadData}, {200, 8, kReadData}};
    // The stall on 4 outlasts the 30 ms deadline, and 200, never reached, is counted with 100.
    const HandleFindings late = find_handle_holders(file_target(), records, namer, ScanControl::within(30ms), patient);
    EXPECT_EQ(late.timed_out, (std::set<std::uint32_t>{100, 200}));
    EXPECT_FALSE(late.cancelled);

    // Set before the scan starts; the namer is reused unreleased, so value 4 stalls again and the
    // 60 s deadline cannot be what ends this scan.
    std::atomic<bool> cancel{true};
    const HandleFindings stale =
        find_handle_holders(file_target(), records, namer, ScanControl::within(60s, &cancel), patient);
    EXPECT_TRUE(stale.cancelled);
    namer->release();
}

}  // namespace
}  // namespace quorvel::platform::win
