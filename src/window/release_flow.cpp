/*
 * Runs Force Release and Close Handles as steps split between the UI thread and two workers. start
 * captures the window and disables the commands, and plan resolves and analyses the path on a
 * worker. ask then shows a refusal or asks the question, work carries out the plan on a second
 * worker, and done or failed show how it went. Workers reach the window only by posting through
 * the poster, using the flow pointer inside those callbacks. Each outcome ends in finish, and
 * finish_unchanged also restores the ticket that was current before the release.
 */
#include "window/release_flow.h"

#include "report/failure.h"
#include "report/reports.h"
#include "shell/texts.h"

namespace quorvel::window {
namespace {

// info and success both use show_info and differ only by title.
void show(shell::View& root, const app::Message& message) {
    switch (message.tone) {
        case app::Tone::info: root.show_info(shell::kInfoTitle, message.text); return;
        case app::Tone::success: root.show_info(shell::kSuccessTitle, message.text); return;
        case app::Tone::warning: root.show_warning(shell::kWarningTitle, message.text); return;
    }
}

}  // namespace

ReleaseFlow::Job ReleaseFlow::job(ReleaseKind kind) {
    // analysis_services carries the kernel32 the window bound; the grace period is passed on to
    // carry_out.
    return Job{c_.analysis_services(), c_.services.elevation, c_.services.grace_period, c_.poster, this, kind};
}

void ReleaseFlow::start(ReleaseKind kind) {
    const std::string path = c_.file_path_var.get();
    // An empty entry, or a release already running, changes nothing; releasing is what keeps a
    // second start out.
    if (path.empty() || c_.releasing) return;
    c_.releasing = true;
    kind_ = kind;
    // Saved before make_stale changes the current ticket, so finish can put the window back and
    // finish_unchanged the ticket.
    before_ = c_.capture();
    current_before_ = c_.generations.current();
    // The holders are looked at again before the question, which may take a
    // while on a busy machine: the status says so, and shows the verdict
    // again while the question is asked.
    analysis_.make_stale();
    c_.release_btn.disable();
    c_.root.set_commands_enabled(false);
    c_.lock_status_var.set(shell::kCheckingHoldersText);
    // The worker gets a Job copy and the path as read now, so it reads nothing of the window off
    // the UI thread.
    if (!c_.start_worker([job = job(kind), path] { plan(job, path); })) {
        finish();
        c_.root.show_error(shell::kErrorTitle, shell::kNoWorkerText);
        refocus();
    }
}

// The target analysed afresh, and what a release would do to its holders.
void ReleaseFlow::plan(const Job& job, const std::string& path) {
    ReleaseFlow* flow = job.flow;
    try {
        const platform::Target target = job.services.resolve(path);
        const ProbeResult before = analyse(job.services, target);
        ReleasePlan plan =
            app::plan_release(job.kind, app::Front::window, *job.services.processes, before, target.folder());
        job.poster->post("_confirm_release", [flow, plan = std::move(plan), target] { flow->ask(plan, target); });
    } catch (const std::exception& e) {
        const report::Failure failure = report::failure_of(e, report::Doing::releasing);
        // A path that names nothing changed nothing, so it ends unchanged with only an error box;
        // any other failure goes through failed and becomes the window's error report.
        if (failure.kind == report::Failure::Kind::missing) {
            job.poster->post("_release_failed", [flow, m = failure.text] {
                flow->finish_unchanged();
                flow->c_.root.show_error(shell::kErrorTitle, m);
                flow->refocus();
            });
        } else {
            job.poster->post("_show_error", [flow, m = failure.text] { flow->failed(m); });
        }
    }
}

void ReleaseFlow::ask(const ReleasePlan& plan, const platform::Target& target) {
    // A refusal puts the window back unchanged and shows its message in its own tone; the question
    // is never asked.
    if (const auto refused = app::refusal(plan)) {
        finish_unchanged();
        show(c_.root, *refused);
        refocus();
        return;
    }
    c_.lock_status_var.set(before_.status);
    const std::string& title = plan.kind == ReleaseKind::close ? shell::kConfirmCloseTitle : shell::kConfirmTitle;
    bool yes = false;
    try {
        yes = c_.root.ask_yes_no(title, app::question(plan));
    } catch (...) {
        finish();
        throw;
    }
    if (!yes) {
        finish_unchanged();
        refocus();
        return;
    }
    c_.lock_status_var.set(release::kReleasingText);
    // The progress and its countdown take the whole line: the time of the
    // analysis before it is stale by now.
    c_.timestamp_var.set("");
    if (!c_.start_worker([job = job(plan.kind), plan, target] { work(job, plan, target); })) {
        finish();
        c_.root.show_error(shell::kErrorTitle, shell::kNoWorkerText);
        refocus();
    }
}

void ReleaseFlow::work(const Job& job, const ReleasePlan& plan, const platform::Target& target) {
    ReleaseFlow* flow = job.flow;
    const auto& poster = job.poster;
    int done = 0;  // processes ended, or handles closed
    try {
        app::ReleaseWatch watch;
        // done is written by these callbacks and read in the catch, so a failure partway says how
        // many processes ended or handles closed before it.
        watch.each_ended = [&](const process_info&, release::Outcome outcome) { done += release::ended(outcome); };
        watch.each_closed = [&](const process_info&, const Hold&, platform::HandleClosing outcome) {
            done += outcome == platform::HandleClosing::closed;
        };
        // Each post replaces the status line, so the latest progress text posted is what stays
        // shown.
        watch.progress = [&](int done, int total) {
            poster->post("release_progress",
                         [flow, text = release::progress_text(done, total)] { flow->c_.lock_status_var.set(text); });
        };
        watch.waiting = [&](const process_info& holder, int index, int total, int seconds_left) {
            poster->post("release_progress", [flow, text = release::waiting_text(holder, index, total, seconds_left)] {
                flow->c_.lock_status_var.set(text);
            });
        };
        ReleaseResult result = app::carry_out(plan, job.services, target, job.grace, watch);
        // Asked here on the worker, and only when an after-analysis exists.
        const bool offer = result.after && FlowContext::offers_elevation(job.elevation, *result.after);
        poster->post("_lock_release_complete",
                     [flow, result = std::move(result), offer] { flow->done(result, offer); });
    } catch (const std::exception& e) {
        const auto doing = job.kind == ReleaseKind::close ? report::Doing::closing : report::Doing::releasing;
        report::Failure failure = report::failure_of(e, doing);
        (job.kind == ReleaseKind::close ? failure.closed : failure.ended) = done;
        poster->post("_show_error", [flow, m = report::describe(failure)] { flow->failed(m); });
    }
}

void ReleaseFlow::finish() {
    c_.releasing = false;
    c_.root.set_commands_enabled(true);
    // Only what the release changed is put back here: status, time and the Release button; the
    // report area was left as it was.
    c_.lock_status_var.set(before_.status);
    c_.timestamp_var.set(before_.timestamp);
    c_.release_btn.set(before_.release_enabled);
}

void ReleaseFlow::finish_unchanged() {
    finish();
    // With the earlier ticket current again, is_current holds for its id, so show_held, reached
    // through release_unchanged, can show an inspection answer kept meanwhile.
    c_.generations.make_current(current_before_);
    if (c_.release_unchanged) c_.release_unchanged();
}

void ReleaseFlow::refocus() {
    using Control = shell::View::Control;
    const bool close = kind_ == ReleaseKind::close;
    const bool enabled = close ? c_.root.close_handles_enabled() : c_.release_btn.enabled();
    // If Close Handles started it and that command is now disabled, focus goes to Analyze; after
    // Force Release with the button still enabled, it goes to Release.
    c_.root.focus(!enabled ? Control::analyze : close ? Control::close_handles : Control::release);
}

void ReleaseFlow::failed(const std::string& message) {
    finish();
    analysis_.show_error(message);
    refocus();
}

// How it went; once that is read, the analysis made after the work is the
// window's answer ("Refreshing analysis...").
void ReleaseFlow::done(const ReleaseResult& result, bool offer_elevation) {
    // finish comes first, so the after-analysis or the clear below lands on the restored window,
    // not on the progress text.
    finish();
    show(c_.root, app::outcome_message(result));
    if (result.after) analysis_.show_fresh(*result.after, result.target, offer_elevation);
    else if (result.target_gone) analysis_.clear();
    refocus();
}

}  // namespace quorvel::window
