// What the window's flows (analysis, release, inspection) share: the window's
// parts, the services, the route back to the UI thread, and which analysis
// may still change the window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "analysis/analysis.h"
#include "platform/console.h"
#include "platform/elevation.h"
#include "release/release.h"
#include "window/window_parts.h"

namespace quorvel {

// The system services Quorvel runs on; tests put fakes or shorter bounds here.
struct QuorvelServices {
    // What an analysis runs on (its file interface is bound by
    // setup_windows_api, from `bind_kernel32`).
    AnalysisServices analysis;
    std::function<std::shared_ptr<platform::Kernel32>()> bind_kernel32 = platform::bind_kernel32;
    std::chrono::milliseconds grace_period = release::kGracePeriod;
    // Looking again with administrator rights; none: not offered.
    std::shared_ptr<platform::Elevation> elevation;
    // Ends this window once an elevated one has taken over.
    std::function<void()> close_window = [] { platform::end_process_now(0); };
    // Starts a worker; throws std::system_error when no thread can be made.
    std::function<void(std::function<void()>)> start_thread = [](std::function<void()> work) {
        std::thread(std::move(work)).detach();
    };

    static QuorvelServices system();
};

namespace window {

// Analyses are numbered; only the current one may change the window. A
// ticket is issued at the click and made current once its target is known;
// Clear Results, a release and an inspection make every analysis stale.
// UI thread only.
class Generations {
public:
    struct Ticket {
        std::uint64_t id = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    Ticket issue() { return {++last_, std::make_shared<std::atomic<bool>>(false)}; }
    // `ticket` becomes the current analysis; the one before stops early.
    void make_current(const Ticket& ticket) {
        current_.cancel->store(true);
        current_ = ticket;
    }
    // No analysis may change the window any more.
    void make_all_stale() { make_current(issue()); }
    const Ticket& current() const { return current_; }
    bool is_current(std::uint64_t id) const { return id == current_.id; }
    // Issued after the current one.
    bool is_newer(std::uint64_t id) const { return id > current_.id; }

private:
    std::uint64_t last_ = 0;
    Ticket current_{0, std::make_shared<std::atomic<bool>>(false)};
};

// What the window shows, for putting it back when a command changes nothing.
struct WindowState {
    std::string report, status, timestamp;
    bool release_enabled = false;
    bool inspect_visible = false;
};

// The window's parts and the services, shared by the flows. Everything here
// is used on the UI thread only, except what a worker copies out of it.
struct FlowContext {
    shell::View& root;
    BoundText& file_path_var;
    BoundText& lock_status_var;
    BoundText& timestamp_var;
    ReportArea& results_text;
    ReleaseButton& release_btn;
    const QuorvelServices& services;
    std::shared_ptr<platform::Kernel32>& kernel32;
    std::shared_ptr<UiPoster> poster;
    Generations generations;
    // While a release runs, no other command may start.
    bool releasing = false;
    // Told when a release ends having changed nothing (refused, answered No).
    std::function<void()> release_unchanged;

    // The services an analysis needs, copied for a worker.
    AnalysisServices analysis_services() const;
    // Starts `work` on a thread of its own; false when no thread can be made.
    bool start_worker(std::function<void()> work) const;
    // Whether looking with administrator rights could add to `result`;
    // asked on a worker.
    static bool offers_elevation(const std::shared_ptr<platform::Elevation>& elevation, const ProbeResult& result);

    WindowState capture() const;
    void restore(const WindowState& state);
};

}  // namespace window
}  // namespace quorvel
