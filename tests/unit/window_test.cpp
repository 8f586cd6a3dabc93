#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/texts.h"

namespace quorvel::shell {
namespace {

TEST(CentredGeometry, HalvesAreRoundedDownSeparately) {
    struct Case {
        int w, h, sw, sh;
        const char* expected;
    };
    const Case cases[] = {
        {900, 700, 1920, 1080, "900x700+510+190"},
        {901, 701, 1921, 1081, "901x701+510+190"},  // 960-450, 540-350
        {900, 700, 800, 600, "900x700+-50+-50"},     // a smaller screen: "+-"
        {900, 700, 1, 1, "900x700+-450+-350"},
    };
    for (const auto& c : cases) EXPECT_EQ(centred_geometry(c.w, c.h, c.sw, c.sh), c.expected);
}

TEST(ParseGeometry, ReadsWhatCentringWritesAndRejectsAnythingElse) {
    const Geometry g = parse_geometry(centred_geometry(900, 700, 800, 600));
    EXPECT_EQ(g.width, 900);
    EXPECT_EQ(g.height, 700);
    EXPECT_EQ(g.x, -50);
    EXPECT_EQ(g.y, -50);
    for (const char* bad : {"", "900x700", "900x700+1", "900x700-1-1", "axb+1+2", "900x700+1+2 ", "9x9+1+2+3"})
        EXPECT_THROW(parse_geometry(bad), std::invalid_argument) << bad;
}

TEST(StartupFailureText, KeepsThePrefixWithAnEmptyMessage) {
    EXPECT_EQ(startup_failure_text(""), "Failed to start Quorvel application: ");
    EXPECT_EQ(startup_failure_text("no display"), "Failed to start Quorvel application: no display");
}

TEST(RunGuarded, ReportsAnEscapingExceptionOnStandardErrorAndSwallowsIt) {
    ::testing::internal::CaptureStderr();
    run_guarded("release_lock", [] { throw std::runtime_error("probe failed"); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("release_lock"), std::string::npos);
    EXPECT_NE(err.find("probe failed"), std::string::npos);
    bool ran = false;
    run_guarded("x", [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(WindowTexts, ButtonsCarryTheirSymbolsAndVariationSelectors) {
    EXPECT_EQ(kBrowseFileText, "\U0001F4C1 Browse File");
    EXPECT_EQ(kBrowseFolderText, "\U0001F4C2 Browse Folder");
    EXPECT_EQ(kCheckText, "\U0001F50D Analyze Lock Status");
    EXPECT_EQ(kReleaseText, "\u26A0\uFE0F Force Release Lock");
    EXPECT_EQ(kRefreshText, "\U0001F504 Refresh Analysis");
    EXPECT_EQ(kClearText, "\U0001F5D1\uFE0F Clear Results");
    EXPECT_EQ(kFatalPrefix, "Failed to start Quorvel application: ");
}

}  // namespace
}  // namespace quorvel::shell
