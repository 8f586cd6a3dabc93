// The window's functions that every front-end shares: placement, the
// start-up failure box's text, start-up, and the one guard around callbacks.
#pragma once

#include <functional>
#include <string>

#include "shell/texts.h"
#include "shell/view.h"

namespace quorvel::shell {

// A window of `window` size placed in the middle of a `screen`: each half is
// rounded down before the subtraction, so a window larger than the screen
// gets a negative offset.
Geometry centred_geometry(Size window, Size screen);

// The text of the start-up failure box: kFatalPrefix + what.
std::string startup_failure_text(const std::string& what);

// Where the window goes at start-up: centred on the screen where it fits in
// the work area; otherwise at the work area's top-left corner, no larger
// than the work area, so that no part of it is off-screen.
Geometry placed_geometry(Size window, Size screen, Geometry work_area);

// The rest of start-up once Quorvel is built on `view`: finish pending
// layout, place the window (placed_geometry), run the event loop.
void centre_and_run(View& view);

// Runs `fn`; an exception that escapes it is reported on standard error as a
// failed callback and goes no further, so the event loop keeps running.
void run_guarded(const char* what, const std::function<void()>& fn) noexcept;

}  // namespace quorvel::shell
