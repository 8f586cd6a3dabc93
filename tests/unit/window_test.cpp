/*
 * Checks the shell's placement and startup helpers against fixed numbers. centred_geometry centres
 * from the halves of the window and screen sizes, while placed_geometry also takes the screen's
 * work area and shrinks the window to it. centre_and_run is driven through a fake view whose size
 * is set before the call. The rest covers the startup failure text, run_guarded's handling of
 * exceptions, and the exact button strings.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "fake_view.h"
#include "shell/texts.h"
#include "shell/window.h"

namespace quorvel::shell {
namespace {

// The last two cases show that centring does no clamping: on a 1x1 screen, 0-450 and 0-350 give a
// window mostly off-screen.
TEST(CentredGeometry, HalvesAreRoundedDownSeparately) {
    struct Case {
        Size window, screen;
        Geometry expected;
    };
    const Case cases[] = {
        {{900, 700}, {1920, 1080}, {510, 190, 900, 700}},
        {{901, 701}, {1921, 1081}, {510, 190, 901, 701}},  // 960-450, 540-350
        {{900, 700}, {800, 600}, {-50, -50, 900, 700}},    // a smaller screen
        {{900, 700}, {1, 1}, {-450, -350, 900, 700}},
    };
    for (const auto& c : cases) {
        const Geometry g = centred_geometry(c.window, c.screen);
        EXPECT_EQ((std::array{g.x, g.y, g.width, g.height}),
                  (std::array{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
            << c.window.width << "x" << c.window.height << " on " << c.screen.width << "x" << c.screen.height;
    }
}

// Centred where the window fits in the work area; otherwise at its top-left
// corner (a panel above it included) and no larger than it: never off-screen.
TEST(PlacedGeometry, CentresWhatFitsAndKeepsTheRestOnTheWorkArea) {
    struct Case {
        Size window, screen;
        Geometry work, expected;
    };
    // Worked case: on 1280x720, the work area {0,27,1280,693} fits the width 900 but not the
    // height 700. The window goes to the work area's corner (0,27), keeps its width and is cut to
    // height 693.
    const Case cases[] = {
        {{900, 700}, {1920, 1080}, {0, 32, 1920, 1048}, {510, 190, 900, 700}},
        {{900, 700}, {900, 700}, {0, 0, 900, 700}, {0, 0, 900, 700}},
        // QT_SCALE_FACTOR=2 on 1280x1024: 640x512 logical pixels.
        {{900, 700}, {640, 512}, {0, 0, 640, 512}, {0, 0, 640, 512}},
        {{900, 700}, {1280, 720}, {0, 27, 1280, 693}, {0, 27, 900, 693}},
        {{900, 700}, {800, 1200}, {64, 0, 736, 1200}, {64, 0, 736, 700}},
    };
    for (const auto& c : cases) {
        const Geometry g = placed_geometry(c.window, c.screen, c.work);
        EXPECT_EQ((std::array{g.x, g.y, g.width, g.height}),
                  (std::array{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
            << c.window.width << "x" << c.window.height << " on " << c.work.width << "x" << c.work.height << "+"
            << c.work.x << "+" << c.work.y;
    }
}

TEST(CentreAndRun, LaysOutThenCentresTheWindowAsItIsNowThenRuns) {
    testing::FakeView view;
    view.width = 950;  // the size the window has once laid out
    view.height = 730;
    view.screen_w = 1280;
    view.screen_h = 1024;
    // The expected origin comes from the fake's laid-out size, not a preset one: (1280/2-950/2,
    // 1024/2-730/2) = (165, 147).
    centre_and_run(view);
    EXPECT_EQ((std::array{view.geometry.x, view.geometry.y, view.geometry.width, view.geometry.height}),
              (std::array{640 - 475, 512 - 365, 950, 730}));
}

TEST(StartupFailureText, KeepsThePrefixWithAnEmptyMessage) {
    EXPECT_EQ(startup_failure_text(""), "Failed to start Quorvel application: ");
    EXPECT_EQ(startup_failure_text("no display"), "Failed to start Quorvel application: no display");
}

TEST(RunGuarded, ReportsAnEscapingExceptionOnStandardErrorAndSwallowsIt) {
    ::testing::internal::CaptureStderr();
    // Reaching the next line already shows the exception was swallowed rather than rethrown.
    run_guarded("release_lock", [] { throw std::runtime_error("probe failed"); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("release_lock"), std::string::npos);
    EXPECT_NE(err.find("probe failed"), std::string::npos);
    bool ran = false;
    // A body that does not throw must still be run.
    run_guarded("x", [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(WindowTexts, ButtonsCarryTheirSymbolsAndVariationSelectors) {
    EXPECT_EQ(kBrowseFileText, "\U0001F4C1 Browse File");
    EXPECT_EQ(kBrowseFolderText, "\U0001F4C2 Browse Folder");
    EXPECT_EQ(kCheckText, "\U0001F50D Analyze Lock Status");
    // U+FE0F asks for emoji presentation of the preceding symbol, so the string comparison must
    // keep it.
    EXPECT_EQ(kReleaseText, "\u26A0\uFE0F Force Release Lock");
    EXPECT_EQ(kRefreshText, "\U0001F504 Refresh Analysis");
    EXPECT_EQ(kClearText, "\U0001F5D1\uFE0F Clear Results");
    EXPECT_EQ(kFatalPrefix, "Failed to start Quorvel application: ");
}

}  // namespace
}  // namespace quorvel::shell
