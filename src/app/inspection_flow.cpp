#include "app/inspection_flow.h"

#include <algorithm>
#include <string_view>

#include "report/reports.h"
#include "shell/texts.h"

namespace quorvel::app {
namespace {

// An elevated check that failed or was ended, with its status and its own
// error text: what it wrote to standard error, else its error report's line.
std::string failure_message(const platform::ElevatedInspection& answer) {
    std::string message =
        "The check with administrator rights ended with status " + std::to_string(answer.exit_status) + ".";
    std::string reason = answer.message;
    if (reason.empty()) {
        const std::size_t at = answer.report.find("\nError: ");
        if (at != std::string::npos) reason = answer.report.substr(at + 8, answer.report.find('\n', at + 1) - at - 8);
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (!reason.empty()) message += " " + reason;
    return message;
}

// Whether `report` holds `line` as one of its lines, or a line that begins
// with it when `prefix`.
bool has_line(const std::string& report, const std::string& line, bool prefix = false) {
    for (std::size_t at = 0; at < report.size();) {
        const std::size_t eol = std::min(report.find('\n', at), report.size());
        const std::string_view text(report.data() + at, eol - at);
        if (prefix ? text.substr(0, line.size()) == line : text == line) return true;
        at = eol + 1;
    }
    return false;
}

// The elevated check's report of `path` with the verdict its status says: an
// exit status alone (a stand-in program, a check that wrote nothing or about
// another file) is no answer.
bool reports_on(const std::string& report, const std::string& path, Verdict verdict) {
    static const char* const kStatus[] = {"UNLOCKED ", "LOCKED ", "ACCESS DENIED ", "NOT VERIFIED "};
    const char* status = verdict == Verdict::locked          ? kStatus[1]
                         : verdict == Verdict::access_denied ? kStatus[2]
                         : verdict == Verdict::not_verified  ? kStatus[3]
                                                             : kStatus[0];
    return has_line(report, "Target: " + report::escape_controls(path)) &&
           has_line(report, std::string("Status: ") + status, true);
}

}  // namespace

void InspectionFlow::start() {
    // The target the window analysed, by its absolute path: the elevated
    // check starts in another folder, and the entry may have been edited.
    const auto& target = analysis_.shown_target();
    if (!target || c_.releasing || !c_.services.elevation) return;
    analysis_.make_stale();
    held_.reset();
    const Generations::Ticket ticket = c_.generations.issue();
    c_.generations.make_current(ticket);
    c_.root.set_inspect_visible(false);
    if (!c_.start_worker([elevation = c_.services.elevation, poster = c_.poster, flow = this, path = target->absolute,
                          id = ticket.id] {
            const std::string asked = platform::path_for_elevated(path);
            platform::ElevatedInspection answer = elevation->inspect(asked);
            poster->post("_show_elevated",
                         [flow, answer = std::move(answer), asked, id] { flow->answered(answer, asked, id); });
        })) {
        c_.root.set_inspect_visible(true);
        c_.root.show_error(shell::kErrorTitle, shell::kNoWorkerText);
    }
}

void InspectionFlow::show_held() {
    std::optional<Held> held;
    held.swap(held_);
    if (held && c_.generations.is_current(held->id)) answered(held->answer, held->asked, held->id);
}

void InspectionFlow::answered(const platform::ElevatedInspection& answer, const std::string& asked, std::uint64_t id) {
    using Outcome = platform::ElevatedInspection::Outcome;
    if (answer.outcome == Outcome::taken_over) {
        c_.services.close_window();
        return;
    }
    if (!c_.generations.is_current(id)) {
        // A release that started meanwhile made it stale for the while: kept
        // in case that release changes nothing.
        if (c_.releasing) held_ = Held{answer, asked, id};
        return;
    }
    if (answer.outcome != Outcome::report) {
        // The window stays as it was, the offer with it; not while a newer
        // click shows its analysis starting (the offer would inspect the
        // earlier target and drop that analysis, leaving it Analyzing).
        if (!analysis_.looking_up()) c_.root.set_inspect_visible(true);
        std::string text = shell::kNotElevatedText;
        if (!answer.message.empty()) text += "\n\n" + answer.message;
        c_.root.show_info(shell::kInfoTitle, text);
        return;
    }
    analysis_.answer_shown();
    Verdict verdict = Verdict::unlocked;
    switch (answer.exit_status) {
        case 0: break;
        case 1: verdict = Verdict::locked; break;
        case 3: verdict = Verdict::access_denied; break;
        case 4: verdict = Verdict::not_verified; break;
        default: {
            // The check failed or was ended: never read as an answer.
            analysis_.show_error(failure_message(answer));
            return;
        }
    }
    if (!reports_on(answer.report, asked, verdict)) {
        analysis_.show_error(failure_message(answer) + " " + shell::kNoElevatedReportText);
        return;
    }
    c_.timestamp_var.set("Completed: " + report::short_time());
    c_.lock_status_var.set(report::status_line(verdict));
    c_.release_btn.set(verdict == Verdict::locked);
    c_.results_text.clear();
    c_.results_text.append(report::elevated_report(answer.report));
}

}  // namespace quorvel::app
