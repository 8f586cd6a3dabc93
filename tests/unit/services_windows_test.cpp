// The services a process hosts, over a list as the service manager gives it.
#include <gtest/gtest.h>

#include "platform/windows/services.h"

namespace quorvel::platform::win {
namespace {

TEST(ServicesOf, EveryServiceAProcessHostsAndNoneForOthers) {
    const std::vector<RunningService> running = {
        {"Dnscache", 812}, {"Spooler", 1400}, {"LanmanWorkstation", 812}, {"Stopped", 0}};
    EXPECT_EQ(services_of(812, running), (std::vector<Service>{{"Dnscache", {}}, {"LanmanWorkstation", {}}}));
    EXPECT_EQ(services_of(1400, running), (std::vector<Service>{{"Spooler", {}}}));
    EXPECT_TRUE(services_of(77, running).empty());
    EXPECT_TRUE(services_of(0, running).empty());  // a stopped service has no process
}

TEST(StopServiceCommand, ThroughTheServiceControlManagerProgramByItsFullName) {
    EXPECT_EQ(stop_service_command({"Spooler", {}}), "sc.exe stop \"Spooler\"");
    EXPECT_EQ(stop_service_command({"Some Service", {}}), "sc.exe stop \"Some Service\"");
}

}  // namespace
}  // namespace quorvel::platform::win
