// The application object: the window's parts by name, and every command as a
// forward to the flow that owns it (window/analysis_flow.h, window/release_flow.h,
// window/inspection_flow.h).
#pragma once

#include <memory>
#include <string>

#include "window/analysis_flow.h"
#include "window/flow_context.h"
#include "window/inspection_flow.h"
#include "window/release_flow.h"
#include "window/window_parts.h"

namespace quorvel {

class Quorvel {
public:
    Quorvel(shell::View& root, QuorvelServices services);
    ~Quorvel();
    Quorvel(const Quorvel&) = delete;
    Quorvel& operator=(const Quorvel&) = delete;

    // Puts `path` in the entry and analyses it, as if the user had typed it
    // and pressed Analyze (a path given at start-up, a dropped file).
    void start_with(const std::string& path);

private:
    void setup_styles();
    void setup_windows_api();
    void setup_ui();

    void browse_file();
    void browse_folder();
    void clear_results() {
        if (!context_.releasing) analysis_.clear();
    }

    void check_file_lock() { analysis_.start(file_path_var.get()); }
    void inspect_as_admin() { inspection_.start(); }

    void release_lock() { release_.start(app::ReleaseKind::end); }
    void close_handles() { release_.start(app::ReleaseKind::close); }

    shell::View& root;
    BoundText file_path_var;
    BoundText lock_status_var;
    BoundText timestamp_var;
    ReportArea results_text;
    ReleaseButton release_btn;
    std::shared_ptr<platform::Kernel32> kernel32;

    QuorvelServices services_;
    window::FlowContext context_;
    window::AnalysisFlow analysis_{context_};
    window::ReleaseFlow release_{context_, analysis_};
    window::InspectionFlow inspection_{context_, analysis_};
};

}  // namespace quorvel
