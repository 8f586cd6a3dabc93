// Force Release and Close Handles in the window: the analysis it starts
// with, the question, the work and the analysis after it run on workers; the
// window shows progress, asks, and says how it went. While a release runs,
// the commands that would start another analysis or release are disabled;
// closing the window drops whatever the workers post later.
#pragma once

#include <string>

#include "app/release_steps.h"
#include "window/analysis_flow.h"
#include "window/flow_context.h"

namespace quorvel::window {

using app::ReleaseKind;
using app::ReleasePlan;
using app::ReleaseResult;

class ReleaseFlow {
public:
    ReleaseFlow(FlowContext& context, AnalysisFlow& analysis) : c_(context), analysis_(analysis) {}

    void start(ReleaseKind kind);

    // The worker's part.
    struct Job {
        AnalysisServices services;
        std::shared_ptr<platform::Elevation> elevation;
        std::chrono::milliseconds grace;
        std::shared_ptr<UiPoster> poster;
        ReleaseFlow* flow;  // used only inside posted callbacks
        ReleaseKind kind;
    };
    static void plan(const Job& job, const std::string& path);
    static void work(const Job& job, const ReleasePlan& plan, const platform::Target& target);

private:
    void ask(const ReleasePlan& plan, const platform::Target& target);
    void done(const ReleaseResult& result, bool offer_elevation);
    void failed(const std::string& message);
    // The window as it was before the release, the commands enabled again.
    void finish();
    // finish(), for a release that changed nothing (refused, answered No,
    // its path names nothing): what was current before it (an inspection
    // still waiting for its prompt) may answer again.
    void finish_unchanged();
    // The focus back on the button that started the release, or on Analyze
    // when that one is disabled now.
    void refocus();
    Job job(ReleaseKind kind);

    FlowContext& c_;
    AnalysisFlow& analysis_;
    WindowState before_;
    Generations::Ticket current_before_;
    ReleaseKind kind_ = ReleaseKind::end;
};

}  // namespace quorvel::window
