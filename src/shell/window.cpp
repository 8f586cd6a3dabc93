#include <cstdio>
#include <exception>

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
