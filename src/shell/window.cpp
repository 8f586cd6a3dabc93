#include <cstdio>
#include <exception>
#include <regex>
#include <stdexcept>

#include "shell/texts.h"

namespace quorvel::shell {
namespace {
int half_rounded_down(int n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); }
}  // namespace

std::string centred_geometry(int width, int height, int screen_width, int screen_height) {
    const int x = half_rounded_down(screen_width) - half_rounded_down(width);
    const int y = half_rounded_down(screen_height) - half_rounded_down(height);
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

Geometry parse_geometry(const std::string& text) {
    static const std::regex form(R"(^(\d{1,6})x(\d{1,6})\+(-?\d{1,6})\+(-?\d{1,6})$)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) throw std::invalid_argument("bad geometry specifier \"" + text + "\"");
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

std::string startup_failure_text(const std::string& what) { return kFatalPrefix + what; }

void centre_and_run(View& view) {
    view.update_idletasks();
    view.set_geometry(centred_geometry(view.window_width(), view.window_height(), view.screen_width(),
                                       view.screen_height()));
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
