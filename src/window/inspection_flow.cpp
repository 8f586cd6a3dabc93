#include "window/inspection_flow.h"

#include <algorithm>
#include <string_view>

#include "report/reports.h"
#include "shell/texts.h"

namespace quorvel::window {
namespace {

// An elevated check that failed or was ended, with its status and its own
// error text: what it wrote to standard error, else its error report's line.
// A text of one line follows the status; one of several lines (pkexec's own)
// is told apart, with its line breaks.
struct FailureText {
    std::string message, details;
};
FailureText failure_message(const platform::ElevatedInspection& answer) {
    std::string message =
        "The check with administrator rights ended with status " + std::to_string(answer.exit_status) + ".";
    std::string reason = answer.message;
    if (reason.empty()) {
        const std::size_t at = answer.report.find("\nError: ");
        if (at != std::string::npos) reason = answer.report.substr(at + 8, answer.report.find('\n', at + 1) - at - 8);
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (reason.find('\n') != std::string::npos) return {message, reason};
    if (!reason.empty()) message += " " + reason;
    return {message, {}};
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
    // The system's prompt may stay open for minutes: the window says what it
    // waits for, until the answer comes.
    status_before_ = c_.lock_status_var.get();
    c_.lock_status_var.set(shell::kWaitingForAdminText);
    if (!c_.start_worker(
            [elevation = c_.services.elevation, poster = c_.poster, flow = this, target = *target, id = ticket.id] {
                std::string path = platform::path_for_elevated(target);
                platform::ElevatedInspection answer = elevation->inspect(path);
                poster->post("_show_elevated", [flow, answer = std::move(answer), path = std::move(path), id] {
                    flow->answered(answer, path, id);
                });
            })) {
        stop_waiting();
        c_.root.set_inspect_visible(true);
        c_.root.show_error(shell::kErrorTitle, shell::kNoWorkerText);
    }
}

void InspectionFlow::stop_waiting() {
    // Unless something else has said more since.
    if (c_.lock_status_var.get() == shell::kWaitingForAdminText) c_.lock_status_var.set(status_before_);
    analysis_.status_before_changed(shell::kWaitingForAdminText, status_before_);
}

void InspectionFlow::show_held() {
    std::optional<Held> held;
    held.swap(held_);
    if (held && c_.generations.is_current(held->id)) answered(held->answer, held->asked, held->id);
}

void InspectionFlow::answered(const platform::ElevatedInspection& answer, const std::string& path, std::uint64_t id) {
    using Outcome = platform::ElevatedInspection::Outcome;
    if (answer.outcome == Outcome::taken_over) {
        c_.services.close_window();
        return;
    }
    stop_waiting();
    if (!c_.generations.is_current(id)) {
        // A release that started meanwhile made it stale for the while: kept
        // in case that release changes nothing.
        if (c_.releasing) held_ = Held{answer, path, id};
        return;
    }
    if (answer.outcome != Outcome::report) {
        // The window stays as it was, the offer with it; not while a newer
        // click shows its analysis starting (the offer would inspect the
        // earlier target and drop that analysis, leaving it Analyzing).
        const bool offer = !analysis_.looking_up();
        if (offer) c_.root.set_inspect_visible(true);
        std::string text = shell::kNotElevatedText;
        if (!answer.message.empty()) text += "\n\n" + answer.message;
        c_.root.show_info(shell::kInfoTitle, text);
        // Back where the user was, ready to try again.
        if (offer && c_.root.inspect_visible()) c_.root.focus(shell::View::Control::inspect);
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
            const FailureText failure = failure_message(answer);
            analysis_.show_error(failure.message, failure.details);
            return;
        }
    }
    // An answer only when its report says so, whole, about the path asked:
    // no output, output cut short or about another path is a failure.
    if (!report::is_report_of(answer.report, path, verdict)) {
        analysis_.show_error("The check with administrator rights ended with status " +
                             std::to_string(answer.exit_status) + " but gave no report of " +
                             report::escape_controls(path) + ".");
        return;
    }
    c_.timestamp_var.set("Completed: " + report::short_time());
    c_.lock_status_var.set(report::status_line(verdict));
    c_.release_btn.set(verdict == Verdict::locked);
    c_.results_text.clear();
    c_.results_text.append(report::elevated_report(answer.report));
}

}  // namespace quorvel::window
