// The services a process hosts, over a list as the service manager gives it.
#include <gtest/gtest.h>

#include "platform/windows/services.h"

namespace quorvel::platform::win {
namespace {

TEST(ServicesOf, EveryServiceAProcessHostsAndNoneForOthers) {
    const std::vector<RunningService> running = {
        {"Dnscache", 812}, {"Spooler", 1400}, {"LanmanWorkstation", 812}, {"Stopped", 0}};
    EXPECT_EQ(services_of(812, running), (Service{"Dnscache, LanmanWorkstation", false}));
    EXPECT_EQ(services_of(1400, running), (Service{"Spooler", false}));
    EXPECT_EQ(services_of(77, running), std::nullopt);
    EXPECT_EQ(services_of(0, running), std::nullopt);  // a stopped service has no process
}

TEST(StopServiceCommand, ThroughTheServiceControlManager) {
    EXPECT_EQ(stop_service_command({"Spooler", false}), "sc stop Spooler");
}

}  // namespace
}  // namespace quorvel::platform::win
