/*
 * Places the window at start-up, builds the start-up failure text, runs start-up on a view, and
 * keeps callback exceptions from reaching the event loop. centre_and_run calls finish_layout
 * before window_size, so placement uses the final size.
 */
#include <algorithm>
#include <cstdio>
#include <exception>

#include "shell/texts.h"
#include "shell/window.h"

namespace quorvel::shell {
namespace {
// Integer division truncates toward zero, so negatives need their own branch: -5 gives -3, not -2.
int half_rounded_down(int n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); }
}  // namespace

Geometry centred_geometry(Size window, Size screen) {
    return {half_rounded_down(screen.width) - half_rounded_down(window.width),
            half_rounded_down(screen.height) - half_rounded_down(window.height), window.width, window.height};
}

std::string startup_failure_text(const std::string& what) { return kFatalPrefix + what; }

Geometry placed_geometry(Size window, Size screen, Geometry work_area) {
    // Centred only when both sides fit the work area; otherwise each side is clamped, e.g. 900
    // high in 800 gives 800.
    if (window.width <= work_area.width && window.height <= work_area.height) return centred_geometry(window, screen);
    return {work_area.x, work_area.y, std::min(window.width, work_area.width),
            std::min(window.height, work_area.height)};
}

void centre_and_run(View& view) {
    view.finish_layout();
    view.place_window(placed_geometry(view.window_size(), view.screen_size(), view.work_area()));
    view.run();
}

void run_guarded(const char* what, const std::function<void()>& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in callback %s: %s\n", what, e.what());
        std::fflush(stderr);
    } catch (...) {
        std::fprintf(stderr, "Exception in callback %s: unknown error\n", what);
        std::fflush(stderr);
    }
}

}  // namespace quorvel::shell
