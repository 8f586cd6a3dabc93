// quorvel-check's analysis time in a time zone set for the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "cli/json.h"

namespace quorvel::cli {
namespace {

// Sets TZ for one object's lifetime, then restores the earlier value, or unsets TZ if there was
// none. tzset follows each change so that the C library rereads the zone.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(CheckJsonTest, AnalysisTimeCarriesTheLocalOffset) {
    // 2027-01-15 08:00:00 UTC.
    const std::time_t when = 1'800'000'000 - (1'800'000'000 % 86400) + 8 * 3600;
    const struct {
        const char* tz;
        std::string iso;
    } cases[] = {
        {"UTC0", "2027-01-15T08:00:00+00:00"},
        {"IST-5:30", "2027-01-15T13:30:00+05:30"},
        {"NST3:30", "2027-01-15T04:30:00-03:30"},
        {"XYZ10", "2027-01-14T22:00:00-10:00"},
    };
    for (const auto& c : cases) {
        // One zone per iteration, restored before the next. POSIX offsets count west as positive,
        // so IST-5:30 is ahead of UTC and XYZ10 moves 08:00 back to 22:00 of the day before.
        TimeZone zone(c.tz);
        EXPECT_EQ(iso_local_time(when), c.iso) << c.tz;
    }
}

}  // namespace
}  // namespace quorvel::cli
