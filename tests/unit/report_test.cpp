#include <gtest/gtest.h>

#include "report/reports.h"

namespace quorvel::report {
namespace {

const std::string kEq(80, '=');
const std::string kDash(80, '-');
const std::string kShort(40, '-');

process_info holder(platform::Pid pid, const std::string& name, const std::string& exe, const std::string& cmd) {
    process_info p;
    p.pid = pid;
    p.name = name;
    p.exe = exe;
    p.cmdline = cmd;
    return p;
}

TEST(AnalysisReport, LockedWithTwoHoldersIsExact) {
    const lock_info holders = {holder(4321, "notepad", "/usr/bin/notepad", "notepad /tmp/a b.txt"),
                               holder(77, "Unknown", "Unknown", "Found via handle.exe")};
    const std::string expected = kEq + "\nQUORVEL ANALYSIS REPORT\n" + kEq + "\n\n" +
                                 "Target: /tmp/a b.txt\nType: File\nStatus: LOCKED \u274C\n"
                                 "Analysis Time: 2026-12-15 10:11:12\n\n"
                                 "LOCKING PROCESSES DETECTED:\n" +
                                 kDash + "\n\n" +
                                 "[1] Process Information:\n    PID: 4321\n    Name: notepad\n"
                                 "    Executable: /usr/bin/notepad\n    Command: notepad /tmp/a b.txt\n" +
                                 kShort + "\n\n" +
                                 "[2] Process Information:\n    PID: 77\n    Name: Unknown\n"
                                 "    Executable: Unknown\n    Command: Found via handle.exe\n" +
                                 kShort + "\n\n";
    EXPECT_EQ(analysis_report(true, holders, "/tmp/a b.txt", false, "2026-12-15 10:11:12"), expected);
}

TEST(AnalysisReport, LockedWithoutHoldersSaysSo) {
    const std::string expected = kEq + "\nQUORVEL ANALYSIS REPORT\n" + kEq + "\n\n" +
                                 "Target: /srv/data\nType: Folder\nStatus: LOCKED \u274C\n"
                                 "Analysis Time: 2026-01-02 03:04:05\n\n"
                                 "No specific process information available.\n"
                                 "The file/folder may be locked by system processes.\n\n";
    EXPECT_EQ(analysis_report(true, lock_info{}, "/srv/data", true, "2026-01-02 03:04:05"), expected);
    // An absent list reads like an empty one.
    EXPECT_EQ(analysis_report(true, std::nullopt, "/srv/data", true, "2026-01-02 03:04:05"), expected);
}

TEST(AnalysisReport, UnlockedIsExact) {
    const std::string expected = kEq + "\nQUORVEL ANALYSIS REPORT\n" + kEq + "\n\n" +
                                 "Target: /x\nType: File\nStatus: UNLOCKED \u2705\n"
                                 "Analysis Time: 2026-01-02 03:04:05\n\n"
                                 "The file/folder is accessible and not locked by any process.\n"
                                 "You can safely perform operations on this target.\n\n";
    EXPECT_EQ(analysis_report(false, std::nullopt, "/x", false, "2026-01-02 03:04:05"), expected);
}

TEST(ErrorReport, IsExactAndEndsWithoutLineFeed) {
    const std::string expected = kEq + "\nQUORVEL ERROR REPORT\n" + kEq + "\n\n" +
                                 "Error: Error checking file lock: Failed to check file lock: boom\n"
                                 "Time: 2026-01-02 03:04:05\n\n"
                                 "Please check the file/folder path and try again.";
    EXPECT_EQ(error_report("Error checking file lock: Failed to check file lock: boom", "2026-01-02 03:04:05"),
              expected);
}

TEST(StatusTexts, CarryTheirSymbolsWithoutVariationSelectors) {
    EXPECT_EQ(kStatusReady, "\U0001F50D Ready to analyze file/folder lock status");
    EXPECT_EQ(kStatusAnalyzing, "\U0001F50D Analyzing lock status...");
    EXPECT_EQ(kStatusLocked, "\U0001F512 LOCKED - File/Folder is in use");
    EXPECT_EQ(kStatusUnlocked, "\u2705 UNLOCKED - File/Folder is accessible");
    EXPECT_EQ(kStatusFailed, "\u274C Analysis Failed");
}

TEST(Clock, ShortAndLongFormsHaveTheirShapes) {
    const std::string s = short_time();
    const std::string l = long_time();
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s[2], ':');
    EXPECT_EQ(s[5], ':');
    ASSERT_EQ(l.size(), 19u);
    EXPECT_EQ(l[4], '-');
    EXPECT_EQ(l[7], '-');
    EXPECT_EQ(l[10], ' ');
    EXPECT_EQ(l[13], ':');
}

}  // namespace
}  // namespace quorvel::report
