// Inspect as Administrator: the target the window analysed, looked at again
// with administrator rights; the elevated check's answer becomes the
// window's, or an elevated window takes over.
#pragma once

#include <optional>
#include <string>

#include "window/analysis_flow.h"
#include "window/flow_context.h"

namespace quorvel::window {

class InspectionFlow {
public:
    InspectionFlow(FlowContext& context, AnalysisFlow& analysis) : c_(context), analysis_(analysis) {
        c_.release_unchanged = [this] { show_held(); };
    }

    void start();

private:
    // `path`: the path the elevated check was given.
    void answered(const platform::ElevatedInspection& answer, const std::string& path, std::uint64_t id);

    // The status the window showed before it waited for the prompt, put back
    // when the answer changes nothing.
    void stop_waiting();

    // The answer held back while a release asked its question; shown if that
    // release changes nothing.
    void show_held();

    FlowContext& c_;
    AnalysisFlow& analysis_;
    struct Held {
        platform::ElevatedInspection answer;
        std::string asked;
        std::uint64_t id = 0;
    };
    std::optional<Held> held_;
    std::string status_before_;
};

}  // namespace quorvel::window
