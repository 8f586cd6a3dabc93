// The systemd unit of a process, from the text of its control group.
#include <gtest/gtest.h>

#include "platform/linux/services.h"

namespace quorvel::platform {
namespace {

TEST(ServiceFromCgroup, TheInnermostServiceOfEitherHierarchy) {
    const struct {
        const char* label;
        std::string text;
        std::optional<Service> service;
    } cases[] = {
        {"v2 system unit", "0::/system.slice/demo.service\n", Service{"demo.service", false}},
        {"v2 user unit", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/demo.service\n",
         Service{"demo.service", true}},
        {"v2 the user manager itself", "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n",
         Service{"user@1000.service", false}},
        {"v2 a login session", "0::/user.slice/user-1000.slice/session-3.scope\n", std::nullopt},
        {"v2 the root", "0::/\n", std::nullopt},
        {"v1 name=systemd", "12:memory:/system.slice/cron.service\n1:name=systemd:/system.slice/cron.service\n",
         Service{"cron.service", false}},
        {"v1 controllers alone do not name a unit", "12:memory:/system.slice/cron.service\n", std::nullopt},
        {"hybrid: the unified line decides", "1:name=systemd:/system.slice/a.service\n0::/system.slice/b.service\n",
         Service{"b.service", false}},
        {"a container's own hierarchy", "0::/docker/4f2a\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(linux_services::service_from_cgroup(c.text), c.service) << c.label;
}

TEST(StopServiceCommand, SystemAndUserUnits) {
    EXPECT_EQ(stop_service_command({"demo.service", false}), "systemctl stop demo.service");
    EXPECT_EQ(stop_service_command({"demo.service", true}), "systemctl --user stop demo.service");
}

}  // namespace
}  // namespace quorvel::platform
