// quorvel-check --json: an analysis' answer as one JSON object.
#pragma once

#include <ctime>
#include <string>

#include "analysis/process_info.h"

namespace quorvel::cli {

// `text` as a JSON string literal, quotes included. Control characters are
// escaped; each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string json_string(const std::string& text);

// "2026-12-15T08:01:02+01:00": `when` in the machine's local time with its
// offset from UTC.
std::string iso_local_time(std::time_t when);

// One hold: {"path":…,"how":…,"fd":N?,"access":…?}.
std::string hold_json(const Hold& hold);

// The object, on one line and ending in a line feed:
// {"target":…,"type":"file"|"folder","status":"unlocked"|"locked"|"access_denied",
//  "analysis_time":…,"uninspected":N,"holders":[{"pid":…,"name":…,"exe":…,
//  "cmdline":[…]|null,"start_time":N|null,"source":"scan"|"handle_tool",
//  "holds":[{"path":…,"how":…,"fd":N?,"access":…?}]}]}
// A name or executable the system did not give ("Unknown") is null.
std::string analysis_json(const ProbeResult& result, const std::string& target, bool is_folder,
                          const std::string& analysis_time);

}  // namespace quorvel::cli
