/*
 * Builds the window and wires its commands. The constructor binds each named part to the view,
 * then sets the window, the styles, the controls and the file interface, in that order. A browsed,
 * dropped or start-up path is written into the entry and then analysed through check_file_lock,
 * the same way a typed path is.
 */
#include "window/quorvel.h"

#include "report/reports.h"
#include "shell/look.h"
#include "shell/texts.h"

namespace quorvel {

// context_ holds references to members declared before it (the parts, services_, kernel32), so it
// must stay declared after them; kernel32 is still null here until setup_windows_api runs, and
// release_unchanged starts empty.
Quorvel::Quorvel(shell::View& root_window, QuorvelServices services)
    : root(root_window),
      file_path_var(root_window, shell::TextVar::file_path),
      lock_status_var(root_window, shell::TextVar::lock_status),
      timestamp_var(root_window, shell::TextVar::timestamp),
      results_text(root_window),
      release_btn(root_window),
      services_(std::move(services)),
      context_{root_window,
               file_path_var,
               lock_status_var,
               timestamp_var,
               results_text,
               release_btn,
               services_,
               kernel32,
               std::make_shared<UiPoster>(root_window),
               {},
               false,
               {}} {
    root.set_window(shell::kWindowTitle, shell::kWindowSize, shell::kWindowBackground);
    setup_styles();
    setup_ui();
    setup_windows_api();
}

// Closes the poster the workers still share before the flows and the window's parts are destroyed
// after this body.
Quorvel::~Quorvel() { context_.poster->close(); }

void Quorvel::setup_styles() { root.prepare_styles(); }

void Quorvel::setup_windows_api() { kernel32 = services_.bind_kernel32(); }

void Quorvel::setup_ui() {
    // The view guards each command where it runs it.
    auto bind = [this](void (Quorvel::*command)()) { return [this, command] { (this->*command)(); }; };
    shell::Commands commands;
    commands.browse_file = bind(&Quorvel::browse_file);
    commands.browse_folder = bind(&Quorvel::browse_folder);
    commands.check_file_lock = bind(&Quorvel::check_file_lock);
    commands.release_lock = bind(&Quorvel::release_lock);
    commands.clear_results = bind(&Quorvel::clear_results);
    // Only where the system can close another process's handles.
    if (services_.analysis.processes && services_.analysis.processes->closes_handles())
        commands.close_handles = bind(&Quorvel::close_handles);
    commands.inspect_as_admin = bind(&Quorvel::inspect_as_admin);
    commands.open_target = [this](const std::string& path) { start_with(path); };
    root.build(commands);
    // The starting state: Ready, no time, Release disabled, Inspect hidden.
    lock_status_var.set(report::kStatusReady);
    timestamp_var.set("");
    release_btn.disable();
    root.set_inspect_visible(false);
}

void Quorvel::browse_file() {
    const std::string path = root.ask_open_file(shell::kSelectFileTitle, shell::kFileFilters);
    // An empty answer from the dialog leaves the entry and the report as they were.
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
    if (context_.releasing) return;
    file_path_var.set(path);
    check_file_lock();
}

}  // namespace quorvel
