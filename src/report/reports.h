// Texts of the results panel: status lines and the two reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/process_info.h"

namespace quorvel::report {

inline const std::string kStatusReady = "🔍 Ready to analyze file/folder lock status";
inline const std::string kStatusAnalyzing = "🔍 Analyzing lock status...";
inline const std::string kStatusLocked = "🔒 LOCKED - File/Folder is in use";
inline const std::string kStatusUnlocked = "✅ UNLOCKED - File/Folder is accessible";
inline const std::string kStatusAccessDenied = "⛔ ACCESS DENIED - File/Folder cannot be opened for writing";
inline const std::string kStatusNotVerified =
    "❔ NOT VERIFIED - No holder found, but not every process could be inspected";
inline const std::string kStatusFailed = "❌ Analysis Failed";

// Local wall-clock time, "%H:%M:%S" and "%Y-%m-%d %H:%M:%S".
std::string short_time();
std::string long_time();

// The status line for a verdict.
const std::string& status_line(Verdict verdict);

// A name, path or command line as a report or dialog shows it: every control
// character (C0, DEL, C1), the Unicode line and paragraph separators and the
// bidirectional controls (U+202A..U+202E, U+2066..U+2069) are written as an
// escape, so that no value can start a line of its own, steer a terminal or
// reorder what follows it. LF, TAB and CR read "\n", "\t" and "\r"; other
// bytes below 0x80 read "\x1b"; the others read "\u0085", "\u202e". A byte
// that is not UTF-8 passes through unchanged, unless it is one of 0x80..0x9F
// (a C1 control to a terminal that reads 8-bit controls): that reads "\x9b".
// A backslash stays as it is: Windows paths are full of them, and a value
// that already reads "\n" forges nothing.
std::string escape_controls(std::string_view value);

// The report appended after an analysis of `target` (its absolute path).
// `is_folder` is decided by the caller when the report is written;
// `analysis_time` is the long time. When processes could not be inspected and
// no kernel witness settled the verdict, one note line follows the report's
// closing blank line, so the report then ends with that line.
// The line that says what could not be seen (empty when nothing was).
std::string unseen_note(const Unseen& unseen);

std::string analysis_report(const ProbeResult& result, const std::string& target, bool is_folder,
                            const std::string& analysis_time);

// The report that replaces the panel's text after a failure.
// The report of a check made with administrator rights: the line that says
// so after its Analysis Time line (first, in a report without one).
inline const std::string kElevatedLine = "Inspected with administrator rights";
std::string elevated_report(const std::string& report);

// Whether `report` is a whole analysis report (as analysis_report writes it,
// after whole diagnostic lines, if any) of `target` with `verdict`: what
// another program printed is taken for an answer only when it is one, about
// the target that was asked.
bool is_report_of(const std::string& report, const std::string& target, Verdict verdict);

// `details`: another program's own words about the failure, shown below the
// error on lines of their own, each indented and escaped.
std::string error_report(const std::string& message, const std::string& time, const std::string& details = {});

}  // namespace quorvel::report
