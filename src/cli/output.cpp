/*
 * Chooses between the text report and the JSON form for verdicts and failures, and appends the
 * result to CheckOutput. Refusals always put their words on standard error, while failed analyses
 * go to standard output.
 */
#include "cli/output.h"

#include <ctime>

#include "cli/json.h"
#include "report/reports.h"

namespace quorvel::cli {
namespace {

// Stamped with the current local time. Extra fields go after analysis_time, so they must begin
// with a comma.
std::string error_json(const std::string& message, const std::string& fields = "") {
    return "{\"error\":" + json_string(message) +
           ",\"analysis_time\":" + json_string(iso_local_time(std::time(nullptr))) + fields + "}\n";
}

}  // namespace

std::string verdict_text(const Options& options, const ProbeResult& result, const platform::Target& target) {
    if (options.json)
        return analysis_json(result, target.absolute, target.folder(), iso_local_time(std::time(nullptr)));
    return report::analysis_report(result, target.absolute, target.folder(), report::long_time());
}

int refuse(bool json, CheckOutput& output, const std::string& line) {
    output.err += line + "\n";
    if (json) output.out += error_json(line);
    return kExitFailed;
}

int report_failure(bool json, CheckOutput& output, const std::string& message, const std::string& json_fields) {
    output.out += json ? error_json(message, json_fields) : report::error_report(message, report::long_time()) + "\n";
    return kExitFailed;
}

}  // namespace quorvel::cli
