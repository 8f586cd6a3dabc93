// Inspect as Administrator: the target the window analysed, looked at again
// with administrator rights; the elevated check's answer becomes the
// window's, or an elevated window takes over.
#pragma once

#include "app/analysis_flow.h"
#include "app/flow_context.h"

namespace quorvel::app {

class InspectionFlow {
public:
    InspectionFlow(FlowContext& context, AnalysisFlow& analysis) : c_(context), analysis_(analysis) {}

    void start();

private:
    void answered(const platform::ElevatedInspection& answer, const std::string& path, std::uint64_t id);

    FlowContext& c_;
    AnalysisFlow& analysis_;
};

}  // namespace quorvel::app
