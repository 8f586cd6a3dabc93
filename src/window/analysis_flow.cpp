#include "window/analysis_flow.h"

#include "report/failure.h"
#include "report/reports.h"
#include "shell/texts.h"

namespace quorvel::window {

// The UI thread makes no file-system call: whether the path exists, what it
// is and everything else is decided on the worker, which looks the target
// up where a file system that does not answer cannot hold it.
void AnalysisFlow::start(const std::string& path) {
    if (path.empty()) {
        c_.root.show_error(shell::kErrorTitle, shell::kInvalidPathText);
        return;
    }
    if (c_.releasing) return;
    const WindowState before = c_.capture();
    const std::string started = "Started: " + report::short_time();
    show_analyzing(started);
    const Generations::Ticket ticket = c_.generations.issue();
    unresolved_[ticket.id] = ticket;
    latest_ = Latest{ticket.id, before, started};
    Job job{c_.analysis_services(), c_.services.elevation, c_.poster, this, path, ticket};
    if (!c_.start_worker([job = std::move(job)] { run(job); })) {
        unresolved_.erase(ticket.id);
        latest_.reset();
        c_.restore(before);
        c_.root.show_error(shell::kErrorTitle, shell::kNoWorkerText);
    }
}

void AnalysisFlow::show_analyzing(const std::string& started) {
    c_.results_text.clear();
    c_.lock_status_var.set(report::kStatusAnalyzing);
    c_.timestamp_var.set(started);
    c_.release_btn.disable();
    c_.root.set_inspect_visible(false);
}

// A stale analysis stops at its next process and is dropped on arrival.
void AnalysisFlow::run(const Job& job) {
    AnalysisFlow* flow = job.flow;
    const auto ticket = job.ticket;
    const auto post = [&](const char* what, std::function<void()> callback) {
        job.poster->post(what, std::move(callback));
    };
    platform::Target target;
    try {
        target = job.services.resolve(job.path);
    } catch (const std::exception& e) {
        const report::Failure failure = report::failure_of(e, report::Doing::checking);
        post("_show_error", [flow, ticket, failure] {
            flow->resolve_failed(ticket, failure.kind == report::Failure::Kind::missing, failure.text);
        });
        return;
    }
    post("_resolved", [flow, ticket] { flow->resolved(ticket); });
    try {
        ProbeResult result = analyse(job.services, target, ticket.cancel.get());
        // Asked here, off the UI thread.
        const bool offer = FlowContext::offers_elevation(job.elevation, result);
        post("_update_results", [flow, id = ticket.id, result = std::move(result), target, offer] {
            flow->answered(id, result, target, offer);
        });
    } catch (const AnalysisCancelled&) {
    } catch (const std::exception& e) {
        post("_show_error",
             [flow, id = ticket.id, m = report::failure_of(e, report::Doing::checking).text] { flow->failed(id, m); });
    }
}

// The target is known: unless a newer analysis is current already, this one
// is current now, and the one before it stops.
void AnalysisFlow::resolved(const Generations::Ticket& ticket) {
    if (unresolved_.erase(ticket.id) == 0 || !c_.generations.is_newer(ticket.id)) {
        ticket.cancel->store(true);  // made stale meanwhile, or overtaken
        return;
    }
    c_.generations.make_current(ticket);
    in_flight_ = true;
    if (latest_ && latest_->id == ticket.id) {
        if (latest_->earlier_answered) show_analyzing(latest_->started);
        latest_.reset();
    }
}

void AnalysisFlow::resolve_failed(const Generations::Ticket& ticket, bool missing, const std::string& message) {
    if (unresolved_.erase(ticket.id) == 0) return;
    // A click that a newer one overtook fails silently.
    if (!latest_ || latest_->id != ticket.id) return;
    const Latest latest = *latest_;
    latest_.reset();
    if (missing || in_flight_ || !unresolved_.empty()) {
        // The window as it was before the click; an earlier analysis still
        // running is current (or may become so) and may answer.
        if (!latest.earlier_answered) c_.restore(latest.before);
        c_.root.show_error(shell::kErrorTitle, missing ? shell::kInvalidPathText : message);
        return;
    }
    c_.generations.make_current(ticket);
    show_error(message);
}

void AnalysisFlow::answered(std::uint64_t id, const ProbeResult& result, const platform::Target& target, bool offer) {
    if (!c_.generations.is_current(id)) return;
    in_flight_ = false;
    answer_shown();
    show_result(result, target, offer);
}

void AnalysisFlow::failed(std::uint64_t id, const std::string& message) {
    if (!c_.generations.is_current(id)) return;
    in_flight_ = false;
    answer_shown();
    show_error(message);
}

void AnalysisFlow::show_result(const ProbeResult& result, const platform::Target& target, bool offer_elevation) {
    c_.timestamp_var.set("Completed: " + report::short_time());
    c_.lock_status_var.set(report::status_line(result.verdict));
    // Only holders can be ended: an access-denied target has none.
    c_.release_btn.set(result.locked());
    c_.results_text.clear();
    c_.results_text.append(report::analysis_report(result, target.absolute, target.folder(), report::long_time()));
    c_.root.set_inspect_visible(offer_elevation);
    shown_ = target;
}

void AnalysisFlow::show_error(const std::string& message, const std::string& details) {
    c_.lock_status_var.set(report::kStatusFailed);
    c_.timestamp_var.set("Error: " + report::short_time());
    c_.results_text.clear();
    c_.results_text.append(report::error_report(message, report::long_time(), details));
    c_.release_btn.disable();
    c_.root.set_inspect_visible(false);
    shown_.reset();
    c_.root.show_error(shell::kErrorTitle, details.empty() ? message : message + "\n\n" + details);
}

void AnalysisFlow::show_fresh(const ProbeResult& result, const platform::Target& target, bool offer_elevation) {
    make_stale();
    show_result(result, target, offer_elevation);
}

void AnalysisFlow::make_stale() {
    c_.generations.make_all_stale();
    for (const auto& [id, ticket] : unresolved_) ticket.cancel->store(true);
    unresolved_.clear();
    latest_.reset();
    in_flight_ = false;
}

void AnalysisFlow::clear() {
    make_stale();
    c_.results_text.clear();
    c_.lock_status_var.set(report::kStatusReady);
    c_.timestamp_var.set("");
    c_.release_btn.disable();
    c_.root.set_inspect_visible(false);
    shown_.reset();
}

}  // namespace quorvel::window
