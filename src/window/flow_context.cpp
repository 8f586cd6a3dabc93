/*
 * Gives the shared flow context its behaviour. The system services leave the window's file
 * interface unbound, and a worker's copy of the analysis services gets the one the window bound.
 * Callbacks are posted onto the UI thread and dropped if the view has closed by the time they run.
 * Starting a thread becomes a true/false answer, and what the window shows can be captured and put
 * back.
 */
#include "window/flow_context.h"

#include <system_error>

namespace quorvel {

QuorvelServices QuorvelServices::system() {
    QuorvelServices s;
    s.analysis = AnalysisServices::system();
    // Bound by the window itself (setup_windows_api), and probed through it.
    s.analysis.kernel32 = nullptr;
    s.analysis.probe = nullptr;
    s.elevation = platform::system_elevation();
    return s;
}

void UiPoster::post(const char* /*what*/, std::function<void()> callback) {
    view_.use([&](shell::View* view) {
        // The callback keeps a shared_ptr to the poster, so the poster lives as long as any queued
        // callback; is_open is checked when the callback runs, not when it is posted.
        view->post([self = shared_from_this(), callback = std::move(callback)] {
            // The view guards the callback it runs.
            if (self->view_.is_open()) callback();
        });
    });
}

namespace window {

AnalysisServices FlowContext::analysis_services() const {
    AnalysisServices s = services.analysis;
    // services.analysis.kernel32 was left null by system(); this is the pointer setup_windows_api
    // bound, handed to each worker's copy.
    s.kernel32 = kernel32;
    return s;
}

bool FlowContext::start_worker(std::function<void()> work) const {
    try {
        services.start_thread(std::move(work));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool FlowContext::offers_elevation(const std::shared_ptr<platform::Elevation>& elevation, const ProbeResult& result) {
    return result.incomplete() && result.unseen.rights_would_help() && !result.with_admin_rights && elevation &&
           elevation->available();
}

WindowState FlowContext::capture() const {
    return {results_text.text(), lock_status_var.get(), timestamp_var.get(), release_btn.enabled(),
            root.inspect_visible()};
}

void FlowContext::restore(const WindowState& state) {
    results_text.clear();
    // An empty report leaves the area just cleared, with nothing appended.
    if (!state.report.empty()) results_text.append(state.report);
    lock_status_var.set(state.status);
    timestamp_var.set(state.timestamp);
    release_btn.set(state.release_enabled);
    root.set_inspect_visible(state.inspect_visible);
}

}  // namespace window
}  // namespace quorvel
