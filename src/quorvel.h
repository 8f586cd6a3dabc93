// The application object: the window's state and every command.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "platform/console.h"
#include "platform/elevation.h"
#include "release/release.h"
#include "shell/close_guard.h"
#include "shell/view.h"

namespace quorvel {

// The system services Quorvel runs on; tests put fakes or shorter bounds here.
struct QuorvelServices {
    std::function<std::shared_ptr<platform::Kernel32>()> bind_kernel32 = platform::bind_kernel32;
    std::shared_ptr<platform::ProcessFacility> processes;
    std::shared_ptr<platform::ProgramRunner> runner;
    std::chrono::milliseconds handle_timeout = kHandleTimeout;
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

// A text value bound to a widget of the view.
class BoundText {
public:
    BoundText(shell::View& view, shell::TextVar var) : view_(&view), var_(var) {}
    std::string get() const { return view_->get_text(var_); }
    void set(const std::string& text) { view_->set_text(var_, text); }

private:
    shell::View* view_;
    shell::TextVar var_;
};

class ReportArea {
public:
    explicit ReportArea(shell::View& view) : view_(&view) {}
    void clear() { view_->clear_report(); }
    void append(const std::string& text) { view_->append_report(text); }
    std::string text() const { return view_->report_text(); }

private:
    shell::View* view_;
};

// Force Release, and Close Handles beside it where the window has one: the
// two are enabled together.
class ReleaseButton {
public:
    explicit ReleaseButton(shell::View& view) : view_(&view) {}
    void enable() { set(true); }
    void disable() { set(false); }
    bool enabled() const { return view_->release_enabled(); }

private:
    void set(bool enabled) {
        view_->set_release_enabled(enabled);
        view_->set_close_handles_enabled(enabled);
    }
    shell::View* view_;
};

// Hands callbacks from any thread to the UI thread, and drops them once the
// application object is gone, so that a late worker never calls into a
// destroyed window.
class UiPoster : public std::enable_shared_from_this<UiPoster> {
public:
    explicit UiPoster(shell::View& view) : view_(&view) {}
    void post(const char* what, std::function<void()> callback);
    void close() { view_.close(); }

private:
    shell::CloseGuard<shell::View*> view_;
};

class Quorvel {
public:
    Quorvel(shell::View& root, QuorvelServices services);
    ~Quorvel();
    Quorvel(const Quorvel&) = delete;
    Quorvel& operator=(const Quorvel&) = delete;

    // Puts `path` in the entry and analyses it, as if the user had typed it
    // and pressed Analyze (a path given at start-up, a dropped file).
    void start_with(const std::string& path);

    const platform::DWORD GENERIC_READ;
    const platform::DWORD GENERIC_WRITE;
    const platform::DWORD OPEN_EXISTING;

private:
    struct Worker;

    void setup_styles();
    void setup_windows_api();
    void setup_ui();

    void browse_file();
    void browse_folder();
    void clear_results();

    void check_file_lock();
    static void _check_file_lock_thread(const std::shared_ptr<const Worker>& worker, const std::string& path,
                                        std::uint64_t generation, const std::shared_ptr<std::atomic<bool>>& cancel);
    void _update_results(const ProbeResult& result, const platform::Target& target, bool offer_elevation);
    void inspect_as_admin();
    void _show_elevated(const platform::ElevatedInspection& answer, std::uint64_t generation);
    void put_back_analysis();
    // Starts `work` on a thread of its own; false when no thread can be made.
    bool start_worker(std::function<void()> work);
    void _show_error(const std::string& message);

    ProbeResult is_file_locked(const std::string& path) const;
    lock_info find_processes_using_file(const std::string& path) const;

    // How a release frees the target: ending its holders, or closing their
    // handles while they keep running.
    enum class ReleaseKind { end, close };

    void release_lock();
    void close_handles();
    void start_release(ReleaseKind kind);
    static void _release_probe_thread(const std::shared_ptr<const Worker>& worker, const std::string& path,
                                      ReleaseKind kind);
    void _confirm_release(const ProbeResult& probe, const release::ReleasePlan& plan, const std::string& path,
                          ReleaseKind kind);
    static void _close_handles_thread(const std::shared_ptr<const Worker>& worker, const lock_info& holders,
                                      const std::string& path);
    void _handles_closed(const release::ClosedHandles& closed, bool still_locked, bool beyond_handles);
    static void _release_lock_thread(const std::shared_ptr<const Worker>& worker, const lock_info& holders,
                                     const std::string& path);
    void _lock_release_complete(int terminated_count, bool still_locked, const std::string& restarted);
    void _release_failed(const std::string& message);
    void end_release();

    // Analyses are numbered; only the latest may change the window. Clear
    // Results, a newer analysis and a release make the earlier ones stale.
    std::uint64_t next_generation() {
        current_cancel_->store(true);
        current_cancel_ = std::make_shared<std::atomic<bool>>(false);
        return ++generation_;
    }
    bool is_current(std::uint64_t generation) const { return generation == generation_; }

    std::shared_ptr<const Worker> make_worker();
    AnalysisServices analysis_services() const;

    shell::View& root;
    BoundText file_path_var;
    BoundText lock_status_var;
    BoundText timestamp_var;
    ReportArea results_text;
    ReleaseButton release_btn;
    std::shared_ptr<platform::Kernel32> kernel32;

    QuorvelServices services_;
    std::shared_ptr<UiPoster> poster_;

    // UI thread only.
    std::uint64_t generation_ = 0;
    // Set when the latest analysis has become stale, so that it stops early.
    std::shared_ptr<std::atomic<bool>> current_cancel_ = std::make_shared<std::atomic<bool>>(false);
    bool releasing_ = false;
    // The window as it was when Analyze was pressed, for putting it back
    // when the path names nothing.
    struct SavedAnalysis {
        std::string report, status, timestamp;
        bool release_enabled = false;
    } before_analysis_;
    // The window as it was when Force Release was pressed, for putting it
    // back when the release changes nothing.
    struct SavedWindow {
        std::string status;
        bool release_enabled = false;
    } before_release_;
};

}  // namespace quorvel
