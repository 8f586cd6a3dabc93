// Texts of the results panel: status lines and the two reports.
#pragma once

#include <optional>
#include <string>

#include "analysis/process_info.h"

namespace quorvel::report {

inline const std::string kStatusReady = "🔍 Ready to analyze file/folder lock status";
inline const std::string kStatusAnalyzing = "🔍 Analyzing lock status...";
inline const std::string kStatusLocked = "🔒 LOCKED - File/Folder is in use";
inline const std::string kStatusUnlocked = "✅ UNLOCKED - File/Folder is accessible";
inline const std::string kStatusFailed = "❌ Analysis Failed";

// Local wall-clock time, "%H:%M:%S" and "%Y-%m-%d %H:%M:%S".
std::string short_time();
std::string long_time();

// The report appended after an analysis. `is_folder` is decided by the caller
// when the report is written; `analysis_time` is the long time.
std::string analysis_report(bool is_locked, const std::optional<lock_info>& holders, const std::string& target,
                            bool is_folder, const std::string& analysis_time);

// The report that replaces the panel's text after a failure.
std::string error_report(const std::string& message, const std::string& time);

}  // namespace quorvel::report
