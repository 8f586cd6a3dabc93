// What quorvel-check prints: a verdict as the report or as JSON, and a
// failure in either form.
#pragma once

#include <string>

#include "analysis/process_info.h"
#include "cli/options.h"
#include "cli/run.h"
#include "platform/target.h"

namespace quorvel::cli {

// The report (or, with --json, the JSON object) of `result` for `target`.
std::string verdict_text(const Options& options, const ProbeResult& result, const platform::Target& target);

// A failure whose words go to standard error (`line`, without its line
// feed): with --json, standard output carries {"error": line, ...} too.
// Returns kExitFailed.
int refuse(bool json, CheckOutput& output, const std::string& line);

// A failed analysis: the error report, or with --json the error object, on
// standard output. `json_fields` (",\"name\":value..." or empty) go into the
// error object after its own. Returns kExitFailed.
int report_failure(bool json, CheckOutput& output, const std::string& message, const std::string& json_fields = "");

}  // namespace quorvel::cli
