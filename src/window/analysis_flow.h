// Analyze, Refresh, Browse and a dropped file: the target looked up and
// analysed on a worker, and its answer shown when it is still the latest.
//
// An analysis started while an earlier one runs makes the earlier one stale
// only once its own target is known: until then the earlier answer may land,
// and a path that names nothing (or whose file system does not answer) puts
// the window back as it was before the click, the earlier analysis current
// again.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "window/flow_context.h"

namespace quorvel::window {

class AnalysisFlow {
public:
    explicit AnalysisFlow(FlowContext& context) : c_(context) {}

    // Looks `path` up and analyses it.
    void start(const std::string& path);
    // Shows `result` for `target`, the window's answer from now on.
    void show_result(const ProbeResult& result, const platform::Target& target, bool offer_elevation);
    // The error report and box; `details`: another program's own words, on
    // lines of their own.
    void show_error(const std::string& message, const std::string& details = {});
    // An answer that no analysis of the window produced (a release's
    // after-analysis), shown as the latest.
    void show_fresh(const ProbeResult& result, const platform::Target& target, bool offer_elevation);
    // Nothing in flight may change the window any more.
    void make_stale();
    // An answer that no analysis produced (an inspection's) was put in the
    // window: a click whose target is still being looked up keeps it, as it
    // keeps an earlier analysis's answer, until that target is known.
    void answer_shown() {
        if (latest_) latest_->earlier_answered = true;
    }
    // Back to the starting state: empty report, Ready.
    void clear();

    // The status the window goes back to, should the latest click's target
    // name nothing, was `from` and is `to` now.
    void status_before_changed(const std::string& from, const std::string& to) {
        if (latest_ && latest_->before.status == from) latest_->before.status = to;
    }

    // Whether the latest click's target is still being looked up.
    bool looking_up() const { return latest_.has_value(); }

    // The target of the answer the window shows, if it shows one.
    const std::optional<platform::Target>& shown_target() const { return shown_; }

    // The worker's part.
    struct Job {
        AnalysisServices services;
        std::shared_ptr<platform::Elevation> elevation;
        std::shared_ptr<UiPoster> poster;
        AnalysisFlow* flow;  // used only inside posted callbacks
        std::string path;
        Generations::Ticket ticket;
    };
    static void run(const Job& job);

private:
    void resolved(const Generations::Ticket& ticket);
    void resolve_failed(const Generations::Ticket& ticket, bool missing, const std::string& message);
    void answered(std::uint64_t id, const ProbeResult& result, const platform::Target& target, bool offer);
    void failed(std::uint64_t id, const std::string& message);
    void show_analyzing(const std::string& started);

    FlowContext& c_;
    // The analyses whose targets are being looked up, by number.
    std::map<std::uint64_t, Generations::Ticket> unresolved_;
    // The latest click, while its target is being looked up.
    struct Latest {
        std::uint64_t id = 0;
        WindowState before;
        std::string started;
        // An earlier analysis answered meanwhile: the window shows that.
        bool earlier_answered = false;
    };
    std::optional<Latest> latest_;
    // Whether the current analysis is still running.
    bool in_flight_ = false;
    std::optional<platform::Target> shown_;
};

}  // namespace quorvel::window
