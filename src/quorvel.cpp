/*
 * Drives the lock-inspection window: commands read a path from the view, then background workers
 * resolve the target, probe it, plan or carry out a release, or ask the elevation service, and
 * post their results back through UiPoster. Each worker gets a Worker snapshot of the services and
 * a raw pointer to the application, which is used only inside posted callbacks. A generation
 * counter tags each analysis, so a result overtaken by a later command is dropped on arrival.
 * While a release runs, releasing_ keeps new analyses and releases out, and end_release puts back
 * the status and button saved when it began.
 */
#include "quorvel.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/paths.h"
#include "report/reports.h"
#include "shell/look.h"
#include "shell/texts.h"

namespace quorvel {

// Only the process facility, the program runner and elevation are set here; every other member
// keeps the value QuorvelServices gives it by default.
QuorvelServices QuorvelServices::system() {
    QuorvelServices s;
    s.processes = platform::system_process_facility();
    s.runner = platform::system_program_runner();
    s.elevation = platform::system_elevation();
    return s;
}

// The queued lambda holds a shared_ptr to this poster, so the poster stays alive while the entry
// waits. The is_open check runs when the callback runs, not when it is posted, so a callback
// posted before the view closed is still skipped.
void UiPoster::post(const char* what, std::function<void()> callback) {
    view_.use([&](shell::View* view) {
        view->post([self = shared_from_this(), what, callback = std::move(callback)] {
            // The view guards the callback it runs.
            if (self->view_.is_open()) callback();
        });
    });
}

// What a background analysis or release needs. It holds its own share of the
// services, so a worker may outlive the window; `app` is used only inside
// callbacks posted through `poster`, which are dropped once the application
// object is gone.
struct Quorvel::Worker {
    // Copied when make_worker runs, so a running worker keeps the services it started with.
    AnalysisServices services;
    std::shared_ptr<platform::Elevation> elevation;
    std::chrono::milliseconds grace_period;
    std::shared_ptr<UiPoster> poster;
    Quorvel* app;
};

Quorvel::Quorvel(shell::View& root_window, QuorvelServices services)
    : GENERIC_READ(platform::GENERIC_READ),
      GENERIC_WRITE(platform::GENERIC_WRITE),
      OPEN_EXISTING(platform::OPEN_EXISTING),
      root(root_window),
      file_path_var(root_window, shell::TextVar::file_path),
      lock_status_var(root_window, shell::TextVar::lock_status),
      timestamp_var(root_window, shell::TextVar::timestamp),
      results_text(root_window),
      release_btn(root_window),
      services_(std::move(services)),
      poster_(std::make_shared<UiPoster>(root_window)) {
    // setup_windows_api comes after the UI is built but before any command can run; kernel32 must
    // be bound first, because analysis_services copies it into every Worker.
    root.set_window(shell::kWindowTitle, shell::kWindowSize, shell::kWindowBackground);
    setup_styles();
    setup_ui();
    setup_windows_api();
}

// Closes the poster before the members are destroyed, so callbacks that workers post later are
// checked by the poster rather than reaching this object through Worker::app.
Quorvel::~Quorvel() { poster_->close(); }

void Quorvel::setup_styles() { root.prepare_styles(); }

void Quorvel::setup_windows_api() { kernel32 = services_.bind_kernel32(); }

void Quorvel::setup_ui() {
    // The view guards each command where it runs it.
    auto bind = [this](const char*, void (Quorvel::*command)()) { return [this, command] { (this->*command)(); }; };
    shell::Commands commands;
    commands.browse_file = bind("browse_file", &Quorvel::browse_file);
    commands.browse_folder = bind("browse_folder", &Quorvel::browse_folder);
    commands.check_file_lock = bind("check_file_lock", &Quorvel::check_file_lock);
    commands.release_lock = bind("release_lock", &Quorvel::release_lock);
    commands.clear_results = bind("clear_results", &Quorvel::clear_results);
    // Only where the system can close another process's handles.
    if (services_.processes && services_.processes->closes_handles())
        commands.close_handles = bind("close_handles", &Quorvel::close_handles);
    commands.inspect_as_admin = bind("inspect_as_admin", &Quorvel::inspect_as_admin);
    // Opening a target from outside the dialogs goes through start_with, which ignores it while a
    // release runs.
    commands.open_target = [this](const std::string& path) { start_with(path); };
    root.build(commands);
    // Starting state: ready, no timestamp, no release and no elevation offer until an analysis
    // says otherwise.
    lock_status_var.set(report::kStatusReady);
    timestamp_var.set("");
    release_btn.disable();
    root.set_inspect_visible(false);
}

// Each call takes a fresh snapshot of the services; every worker shares the one poster, and the
// Worker cannot be changed once made.
std::shared_ptr<const Quorvel::Worker> Quorvel::make_worker() {
    return std::make_shared<const Worker>(
        Worker{analysis_services(), services_.elevation, services_.grace_period, poster_, this});
}

AnalysisServices Quorvel::analysis_services() const {
    AnalysisServices s;
    s.kernel32 = kernel32;
    s.processes = services_.processes;
    s.runner = services_.runner;
    s.handle_timeout = services_.handle_timeout;
    return s;
}

// --- Target selection and clearing -----------------------------------------

void Quorvel::browse_file() {
    const std::string path = root.ask_open_file(shell::kSelectFileTitle, shell::kFileFilters);
    // An empty answer leaves the entry and the results as they were.
    if (path.empty()) return;
    file_path_var.set(path);
    check_file_lock();
}

void Quorvel::browse_folder() {
    const std::string path = root.ask_directory(shell::kSelectFolderTitle);
    if (path.empty()) return;
    file_path_var.set(path);
    check_file_lock();
}

void Quorvel::start_with(const std::string& path) {
    // While a release runs, its target stays in the entry.
    if (releasing_) return;
    file_path_var.set(path);
    check_file_lock();
}

void Quorvel::clear_results() {
    if (releasing_) return;
    // Advancing the generation makes a running analysis stale, so its result is dropped instead of
    // filling the cleared window again.
    next_generation();
    results_text.clear();
    lock_status_var.set(report::kStatusReady);
    timestamp_var.set("");
    release_btn.disable();
    root.set_inspect_visible(false);
}

// --- Analysis ---------------------------------------------------------------
//
// The UI thread makes no file-system call: whether the path exists, what it
// is and everything else is decided on the worker, which looks the target
// up where a file system that does not answer cannot hold it.

void Quorvel::check_file_lock() {
    const std::string path = file_path_var.get();
    // Tested before releasing_, so an empty entry shows the error even during a release.
    if (path.empty()) {
        root.show_error(shell::kErrorTitle, shell::kInvalidPathText);
        return;
    }
    if (releasing_) return;
    // Saved so that put_back_analysis can restore the window if the target is missing or no worker
    // starts.
    before_analysis_ = {results_text.text(), lock_status_var.get(), timestamp_var.get(), release_btn.enabled()};
    results_text.clear();
    lock_status_var.set(report::kStatusAnalyzing);
    timestamp_var.set("Started: " + report::short_time());
    release_btn.disable();
    root.set_inspect_visible(false);
    // From here on, any older analysis fails is_current, and whatever it posts is ignored.
    const std::uint64_t generation = next_generation();
    // The worker gets its own share of the cancel flag; analyse receives only the raw pointer,
    // which this copy keeps valid.
    auto cancel = current_cancel_;
    if (!start_worker([worker = make_worker(), path, generation, cancel] {
            _check_file_lock_thread(worker, path, generation, cancel);
        })) {
        put_back_analysis();
        root.show_error(shell::kErrorTitle, shell::kNoWorkerText);
    }
}

bool Quorvel::start_worker(std::function<void()> work) {
    try {
        services_.start_thread(std::move(work));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The window as it was before an analysis that found no target.
void Quorvel::put_back_analysis() {
    results_text.clear();
    if (!before_analysis_.report.empty()) results_text.append(before_analysis_.report);
    lock_status_var.set(before_analysis_.status);
    timestamp_var.set(before_analysis_.timestamp);
    if (before_analysis_.release_enabled) release_btn.enable();
    else release_btn.disable();
}

// A stale analysis (see next_generation) stops at its next process and is
// dropped on arrival.
void Quorvel::_check_file_lock_thread(const std::shared_ptr<const Worker>& worker, const std::string& path,
                                      std::uint64_t generation, const std::shared_ptr<std::atomic<bool>>& cancel) {
    // app is dereferenced only inside posted lambdas, never on this worker thread.
    Quorvel* app = worker->app;
    // Posts a UI-side handler that runs show only if no newer command has replaced this analysis.
    const auto fail = [&](const char* what, std::function<void(Quorvel*)> show) {
        worker->poster->post(what, [app, generation, show = std::move(show)] {
            if (app->is_current(generation)) show(app);
        });
    };
    try {
        const platform::Target target = worker->services.resolve(path);
        // When this throws AnalysisCancelled, the worker ends silently in the first handler below:
        // nothing is posted, because a newer command owns the window.
        ProbeResult result = quorvel::analyse(worker->services, target, cancel.get());
        // Whether looking with administrator rights could add anything (and
        // is offered here): asked here, off the UI thread.
        const bool offer = result.incomplete() && worker->elevation && worker->elevation->available();
        // result and target are captured by value because this worker's locals are gone by the
        // time the UI thread runs the callback.
        worker->poster->post("_update_results", [app, generation, result = std::move(result), target, offer] {
            if (app->is_current(generation)) app->_update_results(result, target, offer);
        });
    } catch (const AnalysisCancelled&) {
    } catch (const platform::TargetMissing&) {
        // Restores the window as it was before the analysis, the same as check_file_lock does when
        // no worker starts.
        fail("_invalid_path", [](Quorvel* a) {
            a->put_back_analysis();
            a->root.show_error(shell::kErrorTitle, shell::kInvalidPathText);
        });
    } catch (const platform::FileSystemNotAnswering& e) {
        fail("_show_error", [message = std::string(e.what())](Quorvel* a) { a->_show_error(message); });
    } catch (const std::exception& e) {
        fail("_show_error",
             [message = std::string("Error checking file lock: ") + e.what()](Quorvel* a) { a->_show_error(message); });
    }
}

// Both wrappers run on the calling thread with a fresh services snapshot, unlike check_file_lock.
ProbeResult Quorvel::is_file_locked(const std::string& path) const {
    return quorvel::is_file_locked(analysis_services(), path);
}

lock_info Quorvel::find_processes_using_file(const std::string& path) const {
    return quorvel::find_processes_using_file(analysis_services(), path);
}

// --- Reports ----------------------------------------------------------------

void Quorvel::_update_results(const ProbeResult& result, const platform::Target& target, bool offer_elevation) {
    // Reached only for the current generation; the report is appended to results_text, which
    // check_file_lock cleared when the analysis began.
    timestamp_var.set("Completed: " + report::short_time());
    lock_status_var.set(report::status_line(result.verdict));
    // Only holders can be ended: an access-denied target has none.
    if (result.locked()) {
        release_btn.enable();
    } else {
        release_btn.disable();
    }
    results_text.append(report::analysis_report(result, target.absolute, target.folder(), report::long_time()));
    root.set_inspect_visible(offer_elevation);
}

// --- Inspect as administrator --------------------------------------------------

void Quorvel::inspect_as_admin() {
    const std::string path = file_path_var.get();
    // Does nothing without a path, during a release, or when there is no elevation service.
    if (path.empty() || releasing_ || !services_.elevation) return;
    // Makes any running analysis stale, so only the elevated answer fills the window.
    const std::uint64_t generation = next_generation();
    root.set_inspect_visible(false);
    if (!start_worker([worker = make_worker(), path, generation] {
            Quorvel* app = worker->app;
            // Blocks this worker until the elevated inspection answers; no cancel flag is passed,
            // so a later command can only make the answer stale.
            platform::ElevatedInspection answer = worker->elevation->inspect(path);
            worker->poster->post("_show_elevated", [app, answer = std::move(answer), generation] {
                app->_show_elevated(answer, generation);
            });
        })) {
        // The offer was hidden just above; it comes back when no worker could start.
        root.set_inspect_visible(true);
        root.show_error(shell::kErrorTitle, shell::kNoWorkerText);
    }
}

void Quorvel::_show_elevated(const platform::ElevatedInspection& answer, std::uint64_t generation) {
    using Outcome = platform::ElevatedInspection::Outcome;
    // Handled before the generation check: once taken over, this window closes even if a newer
    // command has made the answer stale.
    if (answer.outcome == Outcome::taken_over) {
        services_.close_window();
        return;
    }
    if (!is_current(generation)) return;
    // Any outcome other than report or taken_over leaves the results, status and release button
    // untouched.
    if (answer.outcome != Outcome::report) {
        // The window stays as it was, the offer with it.
        root.set_inspect_visible(true);
        std::string text = shell::kNotElevatedText;
        if (answer.outcome == Outcome::failed && !answer.message.empty()) text += "\n\n" + answer.message;
        root.show_info(shell::kInfoTitle, text);
        return;
    }
    // Exit status to verdict: 1 locked, 3 access denied, 4 not verified, and any other value,
    // including 2, unlocked. Status 2 alone swaps the status line for the failed text.
    Verdict verdict = Verdict::unlocked;
    switch (answer.exit_status) {
        case 1: verdict = Verdict::locked; break;
        case 3: verdict = Verdict::access_denied; break;
        case 4: verdict = Verdict::not_verified; break;
        default: break;
    }
    timestamp_var.set("Completed: " + report::short_time());
    lock_status_var.set(answer.exit_status == 2 ? report::kStatusFailed : report::status_line(verdict));
    // Both tests hold only for status 1, the one status mapped to locked.
    if (verdict == Verdict::locked && answer.exit_status == 1) release_btn.enable();
    else release_btn.disable();
    // Unlike _update_results, this replaces the text instead of appending to it.
    results_text.clear();
    results_text.append(report::elevated_report(answer.report));
}

// Serves both analysis and release failures. _release_failed calls it after end_release, so the
// failed status set here overwrites the restored one rather than the other way round.
void Quorvel::_show_error(const std::string& message) {
    lock_status_var.set(report::kStatusFailed);
    timestamp_var.set("Error: " + report::short_time());
    results_text.clear();
    results_text.append(report::error_report(message, report::long_time()));
    release_btn.disable();
    root.show_error(shell::kErrorTitle, message);
}

// --- Force release -----------------------------------------------------------
//
// The probe, the terminate requests, the waits and the second probe run on
// workers; the window only shows progress and asks the question. While a
// release runs, the commands that would start another analysis or release
// are disabled; closing the window drops whatever the workers post later.

void Quorvel::release_lock() { start_release(ReleaseKind::end); }

void Quorvel::close_handles() { start_release(ReleaseKind::close); }

void Quorvel::start_release(ReleaseKind kind) {
    const std::string path = file_path_var.get();
    // releasing_ is set before any worker starts, so a repeated click, start_with, clear_results
    // or check_file_lock arriving meanwhile returns early.
    if (path.empty() || releasing_) return;
    releasing_ = true;
    // What end_release puts back, whether the release completes, is declined or fails.
    before_release_ = {lock_status_var.get(), release_btn.enabled()};
    // Makes any running analysis stale so it cannot overwrite the release progress.
    next_generation();
    release_btn.disable();
    root.set_commands_enabled(false);
    lock_status_var.set(release::kReleasingText);
    if (!start_worker([worker = make_worker(), path, kind] { _release_probe_thread(worker, path, kind); })) {
        end_release();
        root.show_error(shell::kErrorTitle, shell::kNoWorkerText);
    }
}

void Quorvel::_release_probe_thread(const std::shared_ptr<const Worker>& worker, const std::string& path,
                                    ReleaseKind kind) {
    Quorvel* app = worker->app;
    try {
        // Probed again on this worker, so the plan is built only from the holders seen now.
        ProbeResult probe = quorvel::is_file_locked(worker->services, path);
        release::ReleasePlan plan;
        // Without a lock the plan stays default-built, and _confirm_release stops at its first
        // check.
        if (probe.locked()) plan = release::plan_release(*worker->services.processes, probe.holders);
        // No generation check here: releasing_ keeps other commands out until end_release.
        worker->poster->post("_confirm_release", [app, probe = std::move(probe), plan = std::move(plan), path, kind] {
            app->_confirm_release(probe, plan, path, kind);
        });
    } catch (const platform::TargetMissing&) {
        // end_release runs before the error box, so the window is already restored behind it.
        worker->poster->post("_release_failed", [app] {
            app->end_release();
            app->root.show_error(shell::kErrorTitle, shell::kInvalidPathText);
        });
    } catch (const platform::FileSystemNotAnswering& e) {
        worker->poster->post("_show_error", [app, message = std::string(e.what())] { app->_release_failed(message); });
    } catch (const std::exception& e) {
        worker->poster->post("_show_error", [app, message = std::string("Error releasing lock: ") + e.what()] {
            app->_release_failed(message);
        });
    }
}

void Quorvel::_confirm_release(const ProbeResult& probe, const release::ReleasePlan& plan, const std::string& path,
                               ReleaseKind kind) {
    // Checked in order: nothing held, only spared holders (plan.to_end empty), then, for closing,
    // no closable handle. Each ends the release with a message and asks nothing.
    if (!probe.locked() || probe.holders.empty()) {
        end_release();
        root.show_info(shell::kInfoTitle, release::kNotLockedText);
        return;
    }
    if (plan.to_end.empty()) {
        end_release();
        root.show_warning(shell::kWarningTitle, release::kOnlySystemText);
        return;
    }
    const bool close = kind == ReleaseKind::close;
    if (close && release::closable_handles(plan.to_end) == 0) {
        end_release();
        root.show_warning(shell::kWarningTitle, release::kNoHandlesText + "\n\n" + release::kUseForceReleaseText);
        return;
    }
    bool yes = false;
    // If the dialog throws, the release is ended before rethrowing, so the commands are not left
    // disabled.
    try {
        yes = close ? root.ask_yes_no(shell::kConfirmCloseTitle,
                                      release::close_confirmation_text(plan.to_end, plan.spared))
                    : root.ask_yes_no(shell::kConfirmTitle, release::confirmation_text(plan.to_end, plan.spared));
    } catch (...) {
        end_release();
        throw;
    }
    if (!yes) {
        end_release();
        return;
    }
    // The worker gets probe.holders, not plan.to_end; here the plan serves only the checks above
    // and the confirmation text.
    if (!start_worker([worker = make_worker(), holders = probe.holders, path, close] {
            if (close) _close_handles_thread(worker, holders, path);
            else _release_lock_thread(worker, holders, path);
        })) {
        end_release();
        root.show_error(shell::kErrorTitle, shell::kNoWorkerText);
    }
}

void Quorvel::_release_lock_thread(const std::shared_ptr<const Worker>& worker, const lock_info& holders,
                                   const std::string& path) {
    Quorvel* app = worker->app;
    // A reference into the Worker, which the capturing lambda keeps alive for the whole call.
    const auto& poster = worker->poster;
    try {
        lock_info ended;
        // The progress callback posts each step to the status line. The outcome callback collects
        // the holders reported as ended, which restarted_services_text compares with the holders
        // found afterwards.
        const int terminated_count = release::terminate_holders(
            *worker->services.processes, holders, worker->grace_period,
            [&](int done, int total) {
                poster->post("release_progress",
                             [app, text = release::progress_text(done, total)] { app->lock_status_var.set(text); });
            },
            [&](const process_info& holder, release::Outcome outcome) {
                if (outcome == release::Outcome::ended) ended.push_back(holder);
            });
        // Claim only what is seen: the target is probed again.
        bool still_locked = false;
        std::string restarted;
        // When nothing was terminated, no second probe runs and still_locked stays false;
        // _lock_release_complete then warns before it looks at that flag.
        if (terminated_count > 0) {
            try {
                const ProbeResult after = quorvel::is_file_locked(worker->services, path);
                still_locked = after.locked();
                if (still_locked) restarted = release::restarted_services_text(ended, after.holders);
            } catch (const platform::TargetMissing&) {
                still_locked = false;  // ending its holder removed it (a lock file): it is free
            }
        }
        poster->post("_lock_release_complete", [app, terminated_count, still_locked, restarted] {
            app->_lock_release_complete(terminated_count, still_locked, restarted);
        });
    } catch (const std::exception& e) {
        // Also catches a second-probe failure other than TargetMissing, so the whole release is
        // reported as failed.
        poster->post("_show_error", [app, message = std::string("Error releasing lock: ") + e.what()] {
            app->_release_failed(message);
        });
    }
}

// The window as it was before the release, the commands enabled again.
void Quorvel::end_release() {
    // Called on every way out of a release, before any dialog is shown, so the commands are
    // enabled again while the message is up.
    releasing_ = false;
    root.set_commands_enabled(true);
    lock_status_var.set(before_release_.status);
    if (before_release_.release_enabled) release_btn.enable();
    else release_btn.disable();
}

void Quorvel::_release_failed(const std::string& message) {
    end_release();
    _show_error(message);
}

void Quorvel::_lock_release_complete(int terminated_count, bool still_locked, const std::string& restarted) {
    // Must come first: while releasing_ is still set, the check_file_lock below would return at
    // once.
    end_release();
    if (terminated_count == 0) {
        root.show_warning(shell::kWarningTitle, release::kNothingEndedText);
        return;
    }
    if (still_locked) root.show_warning(shell::kWarningTitle, release::still_locked_text(terminated_count) + restarted);
    else root.show_info(shell::kSuccessTitle, release::success_text(terminated_count));
    // A fresh analysis replaces the report from before the release with what holds the target now.
    check_file_lock();
}

// --- Close handles -------------------------------------------------------------
//
// As Force Release, except that the holders keep running: each of their
// handles to the target is closed in its process.

void Quorvel::_close_handles_thread(const std::shared_ptr<const Worker>& worker, const lock_info& holders,
                                    const std::string& path) {
    Quorvel* app = worker->app;
    const auto& poster = worker->poster;
    try {
        const release::ClosedHandles closed =
            release::close_holder_handles(*worker->services.processes, holders, [&](int done, int total) {
                poster->post("release_progress",
                             [app, text = release::progress_text(done, total)] { app->lock_status_var.set(text); });
            });
        // Claim only what is seen: the target is probed again.
        bool still_locked = false, beyond_handles = false;
        // Unlike Force Release, the second probe always runs, even when no handle was closed.
        try {
            const ProbeResult after = quorvel::is_file_locked(worker->services, path);
            still_locked = after.locked();
            // held_beyond_handles is asked only when the target is still locked.
            beyond_handles = still_locked && release::held_beyond_handles(after.holders);
        } catch (const platform::TargetMissing&) {
            still_locked = false;  // its holder removed it once its handle was gone: it is free
        }
        poster->post("_handles_closed", [app, closed, still_locked, beyond_handles] {
            app->_handles_closed(closed, still_locked, beyond_handles);
        });
    } catch (const std::exception& e) {
        poster->post("_show_error", [app, message = std::string("Error closing handles: ") + e.what()] {
            app->_release_failed(message);
        });
    }
}

void Quorvel::_handles_closed(const release::ClosedHandles& closed, bool still_locked, bool beyond_handles) {
    // Comes first for the same reason as in _lock_release_complete: check_file_lock returns while
    // releasing_ is set.
    end_release();
    if (still_locked)
        root.show_warning(shell::kWarningTitle, release::closed_still_locked_text(closed.handles, beyond_handles));
    else root.show_info(shell::kSuccessTitle, release::closed_text(closed.handles, closed.processes));
    check_file_lock();
}

}  // namespace quorvel
