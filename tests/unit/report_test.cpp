/*
 * Checks the text the report module builds, mostly byte for byte: the analysis report for each
 * verdict, the notes on processes that could not be inspected, the escaping of control characters
 * in every shown value, the error report, status lines, clock shapes, failure wording and the
 * elevated label. Small builders assemble Unseen, ProbeResult and process_info values so each test
 * sets only the fields it checks. Expected texts are built from the same rules of '=' and '-' the
 * report prints, and the time is passed in as a string so the output is fixed. is_report_of is
 * checked to accept a report only when it is whole, about the path asked and of the verdict asked.
 */
#include <gtest/gtest.h>

#include "platform/target.h"
#include "release/release.h"
#include "report/failure.h"
#include "report/reports.h"

namespace quorvel::report {
namespace {

// Builds an Unseen from its two counts and the hidden flag; unseen_note adds the counts into one
// total, so counted(2, 5, false) gives "7 processes".
Unseen counted(int denied, int timed_out, bool hidden) {
    Unseen u;
    u.denied = denied;
    u.timed_out = timed_out;
    u.hidden = hidden;
    return u;
}

// The report draws 80 '=' around its title, 80 '-' under the holders heading and 40 '-' after each
// holder block; building expected texts from these keeps the lengths in one place.
const std::string kEq(80, '=');
const std::string kDash(80, '-');
const std::string kShort(40, '-');

// A locked result with the given holders; every other field keeps its default.
ProbeResult locked(lock_info holders) {
    ProbeResult r;
    r.verdict = Verdict::locked;
    r.holders = std::move(holders);
    return r;
}

// Starts from a locked result with no holders, then sets the verdict; only unseen.denied is set,
// so timed_out and hidden stay at their defaults. With the default arguments it yields the plain
// report other tests compare against.
ProbeResult with_verdict(Verdict verdict, int uninspected = 0, bool witnessed = false) {
    ProbeResult r = locked({});
    r.verdict = verdict;
    r.unseen.denied = uninspected;
    r.witnessed = witnessed;
    return r;
}

// Fills the four fields the report prints for each holder; services stay empty, so no Service line
// is printed.
process_info holder(platform::Pid pid, const std::string& name, const std::string& exe, const std::string& cmd) {
    process_info p;
    p.pid = pid;
    p.name = name;
    p.exe = exe;
    p.cmdline = cmd;
    return p;
}

// Holders are numbered [1], [2] in the order given, and each block ends with the short rule and a
// blank line. Values such as "Unknown" are printed as given, and a path with a space is not
// quoted.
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
    // The last argument is printed verbatim after "Analysis Time:", and false gives "Type: File".
    EXPECT_EQ(analysis_report(locked(holders), "/tmp/a b.txt", false, "2026-12-15 10:11:12"), expected);
}

// A holder that a service manager runs says which service, after its
// command line, and only then.
TEST(AnalysisReport, AServiceIsNamedAfterTheCommandLine) {
    lock_info holders = {holder(4321, "demo", "/usr/bin/demo", "demo --serve"), holder(5, "sh", "/bin/sh", "sh")};
    // Only the first holder gets a service, so the second block must have no Service line.
    holders[0].services = {platform::Service{"demo.service", {}}};
    const std::string report = analysis_report(locked(holders), "/srv/x", false, "t");
    // One search that runs from the Command line through the short rule into "[2] " proves that
    // the Service line sits between the two.
    EXPECT_NE(report.find("    Command: demo --serve\n    Service: demo.service\n" + kShort + "\n\n[2] "),
              std::string::npos)
        << report;
    // Searching from "[2] " onward checks only the second holder's block.
    EXPECT_EQ(report.find("Service:", report.find("[2] ")), std::string::npos);
}

TEST(AnalysisReport, LockedWithoutHoldersSaysSo) {
    const std::string expected = kEq + "\nQUORVEL ANALYSIS REPORT\n" + kEq + "\n\n" +
                                 "Target: /srv/data\nType: Folder\nStatus: LOCKED \u274C\n"
                                 "Analysis Time: 2026-01-02 03:04:05\n\n"
                                 "No specific process information available.\n"
                                 "The file/folder may be locked by system processes.\n\n";
    // true gives "Type: Folder"; with no holders and no witness the report falls back to the text
    // about system processes.
    EXPECT_EQ(analysis_report(locked(lock_info{}), "/srv/data", true, "2026-01-02 03:04:05"), expected);
}

// Held (the kernel's witness says so) but no holder found among the
// processes reached before the deadline: the report says the holder may be
// among the others, and the note how many they are and why.
TEST(AnalysisReport, LockedWithoutHoldersAmongTheProcessesNotReachedSaysSo) {
    // A witness says the target is held, yet no holder was found, and 4172 processes were not
    // reached; the report must point at those instead of at system processes.
    ProbeResult result = locked(lock_info{});
    result.witnessed = true;
    result.unseen.timed_out = 4172;
    const std::string report = analysis_report(result, "/srv/data.db", false, "t");
    EXPECT_NE(report.find("Analysis Time: t\n\n"
                          "No holder was found among the processes that could be inspected.\n"
                          "The holder may be among the processes that could not be (see the note below).\n\n"
                          "Note: 4172 processes could not be inspected (not reached in time); a holder among them "
                          "would not be listed.\n"),
              std::string::npos)
        << report;
    // The generic system-processes sentence must not appear once the report points at the
    // unreached processes.
    EXPECT_EQ(report.find("system processes"), std::string::npos) << report;
}

TEST(AnalysisReport, UnlockedIsExact) {
    const std::string expected = kEq + "\nQUORVEL ANALYSIS REPORT\n" + kEq + "\n\n" +
                                 "Target: /x\nType: File\nStatus: UNLOCKED \u2705\n"
                                 "Analysis Time: 2026-01-02 03:04:05\n\n"
                                 "The file/folder is accessible and not locked by any process.\n"
                                 "You can safely perform operations on this target.\n\n";
    // A default ProbeResult reports UNLOCKED, with no holders and nothing unseen.
    EXPECT_EQ(analysis_report(ProbeResult{}, "/x", false, "2026-01-02 03:04:05"), expected);
}

TEST(AnalysisReport, AccessDeniedIsExact) {
    const std::string expected = kEq + "\nQUORVEL ANALYSIS REPORT\n" + kEq + "\n\n" +
                                 "Target: /etc/ro.conf\nType: File\nStatus: ACCESS DENIED \u26D4\n"
                                 "Analysis Time: 2026-01-02 03:04:05\n\n"
                                 "No process holds the file/folder, but it cannot be opened for reading and writing.\n"
                                 "It may be read-only, protected by permissions, or on a read-only volume.\n\n";
    // With nothing unseen the access-denied report may say that no process holds the target.
    EXPECT_EQ(analysis_report(with_verdict(Verdict::access_denied), "/etc/ro.conf", false, "2026-01-02 03:04:05"),
              expected);
}

// The note follows the report's closing blank line whatever the verdict,
// unless a kernel witness found the target free.
TEST(AnalysisReport, WhatWasNotSeenIsNotedUnlessAWitnessFoundItFree) {
    // The plural form with the reason in parentheses; the counts come from unseen.denied, which
    // with_verdict sets.
    const std::string note =
        "Note: 3 processes could not be inspected (access denied); a holder among them would not be listed.\n";
    // noted says whether the report with unseen processes should differ from the plain one at all.
    const struct {
        Verdict verdict;
        int uninspected;
        bool witnessed;
        bool noted;
    } cases[] = {
        {Verdict::not_verified, 3, false, true}, {Verdict::locked, 3, false, true},
        {Verdict::locked, 3, true, true},        {Verdict::unlocked, 3, true, false},
        {Verdict::unlocked, 0, false, false},    {Verdict::access_denied, 0, false, false},
    };
    for (const auto& c : cases) {
        // Packs each case into one traced number, verdict times 100 plus uninspected times 10 plus
        // witnessed; a verdict of value v with 3 unseen and a witness shows as v*100+31.
        SCOPED_TRACE(static_cast<int>(c.verdict) * 100 + c.uninspected * 10 + c.witnessed);
        // The baseline: the same verdict with nothing unseen and no witness.
        const std::string plain = analysis_report(with_verdict(c.verdict), "/x", false, "2026-01-02 03:04:05");
        const std::string report =
            analysis_report(with_verdict(c.verdict, c.uninspected, c.witnessed), "/x", false, "2026-01-02 03:04:05");
        // An unnoted case must match the baseline exactly: a witness that found the target free
        // drops the note even with 3 processes denied.
        if (!c.noted) {
            EXPECT_EQ(report, plain);
            continue;
        }
        // The note always comes last, after the report's closing blank line.
        EXPECT_TRUE(report.ends_with("\n\n" + note)) << report;
        // A held target without holders says the holder may be among the
        // processes not inspected (a test of its own); the others' text is
        // the plain one.
        if (c.verdict != Verdict::locked) {
            // Outside locked, unseen processes change nothing but the appended note.
            EXPECT_EQ(report, plain + note);
        }
    }
}

TEST(AnalysisReport, NotVerifiedAndTheNotesByteForByte) {
    // A single denied process switches the note to the singular wording, "if it holds the
    // file/folder, it is not listed".
    ProbeResult one = with_verdict(Verdict::not_verified, 1);
    EXPECT_EQ(analysis_report(one, "/srv/x", true, "2026-01-02 03:04:05"),
              kEq + "\nQUORVEL ANALYSIS REPORT\n" + kEq +
                  "\n\n"
                  "Target: /srv/x\n"
                  "Type: Folder\n"
                  "Status: NOT VERIFIED ❔\n"
                  "Analysis Time: 2026-01-02 03:04:05\n\n"
                  "No holder was found among the processes that could be inspected.\n"
                  "Run Quorvel with administrator rights to inspect every process.\n\n"
                  "Note: 1 process could not be inspected (access denied); if it holds the file/folder, it is not "
                  "listed.\n");
    // The status line for not_verified is spelled out here because kStatus constants are checked
    // only for the other verdicts.
    EXPECT_EQ(status_line(Verdict::not_verified),
              "❔ NOT VERIFIED - No holder found, but not every process could be inspected");
    // Run with administrator rights already: no advice to get them.
    one.with_admin_rights = true;
    // With administrator rights already held, the advice to get them is replaced by a sentence
    // saying some processes stay out of reach.
    const std::string elevated = analysis_report(one, "/srv/x", true, "2026-01-02 03:04:05");
    EXPECT_NE(elevated.find("No holder was found among the processes that could be inspected.\n"
                            "Some processes cannot be inspected even with administrator rights.\n\nNote: "),
              std::string::npos)
        << elevated;
    EXPECT_EQ(elevated.find("Run Quorvel"), std::string::npos);

    // denied and timed_out share one note whose reasons are listed in that order; hidden adds its
    // own line after it; all zero with hidden false gives an empty string.
    const struct {
        Unseen unseen;
        std::string note;
    } notes[] = {
        {counted(0, 1, false),
         "Note: 1 process could not be inspected (not reached in time); if it holds the file/folder, "
         "it is not listed.\n"},
        {counted(2, 5, false),
         "Note: 7 processes could not be inspected (access denied, not reached in time); a holder "
         "among them would not be listed.\n"},
        {counted(0, 0, true),
         "Note: other users' processes are hidden from this account; a holder among them would not "
         "be listed.\n"},
        {counted(4, 0, true),
         "Note: 4 processes could not be inspected (access denied); a holder among them would not be "
         "listed.\nNote: other users' processes are hidden from this account; a holder among them "
         "would not be listed.\n"},
        {counted(0, 0, false), ""},
    };
    // unseen_note is checked on its own, apart from any report.
    for (const auto& c : notes) EXPECT_EQ(unseen_note(c.unseen), c.note);

    // Access denied with something unseen does not claim that nobody holds it.
    ProbeResult denied = with_verdict(Verdict::access_denied, 2);
    // With 2 processes unseen, access denied claims only that no holder was found, keeps the
    // read-only sentence, then adds the note.
    const std::string text = analysis_report(denied, "/etc/x", false, "t");
    EXPECT_NE(text.find("\n\nNo holder was found, but it cannot be opened for reading and writing.\n"
                        "It may be read-only, protected by permissions, or on a read-only volume.\n\nNote: 2 "),
              std::string::npos)
        << text;
}

TEST(EscapeControls, WritesEveryControlCharacterAsAnEscape) {
    const struct {
        std::string value, shown;
    } cases[] = {
        {"x\n    PID: 1", "x\\n    PID: 1"},
        {"a\tb\rc", "a\\tb\\rc"},
        {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"csi\xc2\x9b"
         "1m nel\xc2\x85",
         "csi\\u009b1m nel\\u0085"},  // C1 controls
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a\\u2028b\\u2029c"},                     // line and paragraph separators
        {"C:\\new\\tab.txt", "C:\\new\\tab.txt"},  // a backslash stays
        {"caf\xc3\xa9 \xc2\xa0\xe2\x80\xa6 \xf0\x9f\x94\x92", "caf\xc3\xa9 \xc2\xa0\xe2\x80\xa6 \xf0\x9f\x94\x92"},
        {"bad \xc2 \xff \xe2\x80", "bad \xc2 \xff \xe2\\x80"},  // not UTF-8: as it is, but for a C1 byte
        {"raw \x9b"
         "2J \x85 \xa0",
         "raw \\x9b2J \\x85 \xa0"},  // ... but a lone byte of a C1 control is escaped
        {"evil\xe2\x80\xaegnp.exe \xe2\x80\xaa\xe2\x80\xac \xe2\x81\xa6\xe2\x81\xa9",
         "evil\\u202egnp.exe \\u202a\\u202c \\u2066\\u2069"},      // bidirectional controls
        {"\xe2\x80\xaf\xe2\x81\xa5", "\xe2\x80\xaf\xe2\x81\xa5"},  // U+202F, U+2065: beside them, shown
        {"", ""},
    };
    // On failure the raw value is streamed, so the unescaped input shows in the message.
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.value), c.shown) << c.value;
}

TEST(AnalysisReport, FieldsAndTargetAreShownEscaped) {
    // A command line carrying "\n    PID: 1" would forge a second PID line if printed raw.
    const lock_info holders = {holder(9, "ev\til", "/bin/x\x1b", "x --label a\n    PID: 1")};
    const std::string report = analysis_report(locked(holders), "/tmp/new\nline", false, "2026-01-02 03:04:05");
    // The target is escaped just as the holder fields are.
    EXPECT_NE(report.find("Target: /tmp/new\\nline\n"), std::string::npos) << report;
    EXPECT_NE(report.find("    PID: 9\n    Name: ev\\til\n    Executable: /bin/x\\x1b\n"
                          "    Command: x --label a\\n    PID: 1\n"),
              std::string::npos)
        << report;
    // No real line break may come before the forged "PID: 1".
    EXPECT_EQ(report.find("\n    PID: 1\n"), std::string::npos) << report;
}

// What another program printed is an answer only as a whole report, of the
// path asked, with the verdict its status gave: each verdict's own report
// is one (a path with a line feed or a byte that is not UTF-8 included),
// after whole diagnostic lines too; another verdict, path or folder, or a
// report cut short, is not.
TEST(AnalysisReport, IsTakenForAnAnswerOnlyWholeAndAboutThePathAsked) {
    // A line feed and a byte that is not UTF-8 make the path's escaped form differ from the raw
    // one, so the check must compare through the same escaping.
    const std::string path = "/tmp/new\nline \xff";
    for (const Verdict verdict : {Verdict::unlocked, Verdict::locked, Verdict::access_denied, Verdict::not_verified}) {
        SCOPED_TRACE(static_cast<int>(verdict));
        // Two unseen processes give every verdict's report a trailing note, so acceptance must
        // cover the notes too.
        const std::string report = analysis_report(with_verdict(verdict, 2), path, true, "2026-01-02 03:04:05");
        EXPECT_TRUE(is_report_of(report, path, verdict)) << report;
        // A whole diagnostic line before the report is allowed.
        EXPECT_TRUE(is_report_of("Error using handle.exe: x\n" + report, path, verdict));
        // The same text without its line feed is fused into the report's first line and rejected.
        EXPECT_FALSE(is_report_of("Error using handle.exe: x" + report, path, verdict));
        // A path that is a prefix of the one asked is rejected, and so is a longer path on the
        // next line.
        EXPECT_FALSE(is_report_of(report, "/tmp/new", verdict));
        EXPECT_FALSE(is_report_of(report, path + "/x", verdict));
        // Any verdict other than the one asked is rejected.
        EXPECT_FALSE(is_report_of(report, path, verdict == Verdict::locked ? Verdict::unlocked : Verdict::locked));
        // Cutting at "Analysis Time: " plus 5 characters (15 + 5 = 20) leaves a report cut short
        // partway through its time.
        EXPECT_FALSE(is_report_of(report.substr(0, report.find("Analysis Time: ") + 20), path, verdict));
        // Even the loss of the final line feed makes the report incomplete.
        EXPECT_FALSE(is_report_of(report.substr(0, report.size() - 1), path, verdict));
    }
}

// The Force Release question lists names through the same escaping.
TEST(EscapeControls, ForceReleaseConfirmationListsNamesEscaped) {
    // A name holding a line feed and a bullet would forge a second entry for PID 1 if the
    // confirmation printed it raw.
    const std::string text = release::confirmation_text({holder(5, "x\n\u2022 init (PID: 1)", "x", "x")});
    // The whole name stays on the holder's own bullet line, followed by its real PID.
    EXPECT_NE(text.find("\u2022 x\\n\u2022 init (PID: 1) (PID: 5)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\u2022 init"), std::string::npos) << text;
}

// Unlike the analysis report, the error report ends with no line feed after its last sentence.
TEST(ErrorReport, IsExactAndEndsWithoutLineFeed) {
    const std::string expected = kEq + "\nQUORVEL ERROR REPORT\n" + kEq + "\n\n" +
                                 "Error: Error checking file lock: Failed to check file lock: boom\n"
                                 "Time: 2026-01-02 03:04:05\n\n"
                                 "Please check the file/folder path and try again.";
    EXPECT_EQ(error_report("Error checking file lock: Failed to check file lock: boom", "2026-01-02 03:04:05"),
              expected);
}

// A name or a system text with control characters forges no line of the
// report: it is escaped as every other value is.
TEST(ErrorReport, EscapesTheMessage) {
    // The carriage return, ESC and the C1 control in the message are escaped; only the real line
    // feed before "Time:" remains.
    const std::string shown = "Error: cannot open /tmp/x\\nStatus: UNLOCKED \u2705\\r\\x1b[2J\\u009b\nTime: t\n";
    const std::string text = error_report("cannot open /tmp/x\nStatus: UNLOCKED \u2705\r\x1b[2J\xc2\x9b", "t");
    EXPECT_NE(text.find(shown), std::string::npos) << text;
    // No "Status:" line may start after a real line feed, and no raw ESC may reach the text.
    EXPECT_EQ(text.find("\nStatus:"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST(StatusTexts, CarryTheirSymbolsWithoutVariationSelectors) {
    // Each symbol is compared with no U+FE0F after it, so a variation selector added to a constant
    // would fail here.
    EXPECT_EQ(kStatusReady, "\U0001F50D Ready to analyze file/folder lock status");
    EXPECT_EQ(kStatusAnalyzing, "\U0001F50D Analyzing lock status...");
    EXPECT_EQ(kStatusLocked, "\U0001F512 LOCKED - File/Folder is in use");
    EXPECT_EQ(kStatusUnlocked, "\u2705 UNLOCKED - File/Folder is accessible");
    EXPECT_EQ(kStatusFailed, "\u274C Analysis Failed");
    EXPECT_EQ(kStatusAccessDenied, "\u26D4 ACCESS DENIED - File/Folder cannot be opened for writing");
    // status_line returns the same constants for these three verdicts.
    EXPECT_EQ(status_line(Verdict::unlocked), kStatusUnlocked);
    EXPECT_EQ(status_line(Verdict::locked), kStatusLocked);
    EXPECT_EQ(status_line(Verdict::access_denied), kStatusAccessDenied);
}

// Only the shapes are checked, since the values depend on the clock: HH:MM:SS in 8 characters and
// YYYY-MM-DD HH:MM:SS in 19.
TEST(Clock, ShortAndLongFormsHaveTheirShapes) {
    const std::string s = short_time();
    const std::string l = long_time();
    // ASSERT stops the test before indexing a string too short for the positions checked.
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s[2], ':');
    EXPECT_EQ(s[5], ':');
    ASSERT_EQ(l.size(), 19u);
    EXPECT_EQ(l[4], '-');
    EXPECT_EQ(l[7], '-');
    EXPECT_EQ(l[10], ' ');
    EXPECT_EQ(l[13], ':');
}

// Each failure is worded once for the window and the check, by what the
// command was doing and what went wrong.
TEST(FailureText, WordsEachKindOfFailureByWhatWasBeingDone) {
    // A missing target and a file system that does not answer get fixed texts and kinds whatever
    // the command was doing; any other exception gets a prefix chosen by Doing in front of its
    // what().
    const struct {
        std::exception_ptr error;
        Doing doing;
        Failure::Kind kind;
        std::string text;
    } cases[] = {
        {std::make_exception_ptr(platform::TargetMissing("/x")), Doing::releasing, Failure::Kind::missing,
         "Please select a valid file or folder to analyze."},
        {std::make_exception_ptr(platform::FileSystemNotAnswering()), Doing::checking, Failure::Kind::not_answering,
         "The file system holding this path does not answer."},
        {std::make_exception_ptr(std::runtime_error("Failed to check file lock: boom")), Doing::checking,
         Failure::Kind::failed, "Error checking file lock: Failed to check file lock: boom"},
        {std::make_exception_ptr(std::runtime_error("gone")), Doing::releasing, Failure::Kind::failed,
         "Error releasing lock: gone"},
        {std::make_exception_ptr(std::runtime_error("refused")), Doing::closing, Failure::Kind::failed,
         "Error closing handles: refused"},
    };
    for (const auto& c : cases) {
        try {
            // Rethrowing hands failure_of the live exception through a std::exception reference,
            // the way a real catch site would.
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            // The Doing value decides only the prefix for generic failures; the missing case
            // passes releasing and still gets the selection text.
            const Failure f = failure_of(e, c.doing);
            EXPECT_EQ(f.kind, c.kind) << c.text;
            EXPECT_EQ(f.text, c.text);
        }
    }
}

// A report made with administrator rights always says so: after its
// Analysis Time line, or first when it has none.
TEST(ElevatedReport, IsAlwaysLabelled) {
    // The label goes after the Analysis Time line and before its blank line; a report ending on
    // that line gets a line feed after the label; a report without it gets the label first.
    const struct {
        std::string report, shown;
    } cases[] = {
        {"Target: /a\nAnalysis Time: t\n\nX\n", "Target: /a\nAnalysis Time: t\n" + kElevatedLine + "\n\nX\n"},
        {"Target: /a\nAnalysis Time: t", "Target: /a\nAnalysis Time: t\n" + kElevatedLine + "\n"},
        {"Target: /a\nStatus: LOCKED ❌\n", kElevatedLine + "\nTarget: /a\nStatus: LOCKED ❌\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(elevated_report(c.report), c.shown) << c.report;
}

}  // namespace
}  // namespace quorvel::report
