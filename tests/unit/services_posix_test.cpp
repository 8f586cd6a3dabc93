// The systemd unit of a process, from the text of its control group.
#include <gtest/gtest.h>

#include "platform/linux/services.h"

namespace quorvel::platform {
namespace {

// The unified "0::" line decides over a v1 "name=systemd" line, and v1 controller lines alone name
// nothing. The unit is the nearest .service on the path, even below a cgroup the service made; a
// .scope leaf gives none even under the user's manager. A user unit keeps the uid from its user@
// slice. The manager itself and units in its session.slice are flagged with the third field,
// though a session.slice under system.slice is not. Escaped names are kept as written.
TEST(ServiceFromCgroup, OnlyTheProcesssOwnServiceNeverAScope) {
    const struct {
        const char* label;
        std::string text;
        std::optional<Service> service;
    } cases[] = {
        {"v2 system unit", "0::/system.slice/demo.service\n", Service{"demo.service", {}}},
        {"v2 a cgroup the service made below itself", "0::/system.slice/demo.service/payload\n",
         Service{"demo.service", {}}},
        {"v2 user unit", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/foo.service\n",
         Service{"foo.service", 1000u}},
        {"v2 a terminal's app scope below the user's manager",
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal.slice/vte-spawn-1.scope\n",
         std::nullopt},
        {"v2 a desktop app's scope", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-firefox-4.scope\n",
         std::nullopt},
        {"v2 the user manager itself", "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n",
         Service{"user@1000.service", {}, true}},
        {"v2 the session's own bus", "0::/user.slice/user-1000.slice/user@1000.service/session.slice/dbus.service\n",
         Service{"dbus.service", 1000u, true}},
        {"v2 a compositor in the session slice",
         "0::/user.slice/user-1000.slice/user@1000.service/session.slice/org.gnome.Shell@wayland.service\n",
         Service{"org.gnome.Shell@wayland.service", 1000u, true}},
        {"v2 a system service's session.slice is no session", "0::/system.slice/session.slice/demo.service\n",
         Service{"demo.service", {}}},
        {"v2 an escaped unit name", "0::/system.slice/system-foo\\x2dbar.slice/foo\\x2dbar@1.service\n",
         Service{"foo\\x2dbar@1.service", {}}},
        {"v2 a container's scope", "0::/machine.slice/docker-4f2a.scope\n", std::nullopt},
        {"v2 a login session", "0::/user.slice/user-1000.slice/session-3.scope\n", std::nullopt},
        {"v2 the root", "0::/\n", std::nullopt},
        {"v1 name=systemd", "12:memory:/system.slice/cron.service\n1:name=systemd:/system.slice/cron.service\n",
         Service{"cron.service", {}}},
        {"v1 controllers alone do not name a unit", "12:memory:/system.slice/cron.service\n", std::nullopt},
        {"hybrid: the unified line decides", "1:name=systemd:/system.slice/a.service\n0::/system.slice/b.service\n",
         Service{"b.service", {}}},
        {"a container's own hierarchy", "0::/docker/4f2a\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // The label streamed on failure names the case.
    for (const auto& c : cases) EXPECT_EQ(linux_services::service_from_cgroup(c.text), c.service) << c.label;
}

// A system unit gets plain systemctl, a user unit run as its own uid gets --user, and from another
// uid it gets --machine= with the owner name, or the uid when the name is empty. A name needing
// quotes is single-quoted with an embedded quote written as '\'', and a flagged unit gives an
// empty command.
TEST(StopServiceCommand, SystemUserAndAnotherUsersUnitsTheNameQuotedForTheShell) {
    const struct {
        Service service;
        std::uint32_t as;
        const char* owner;
        const char* command;
    } cases[] = {
        {{"demo.service", {}}, 0, "", "systemctl stop demo.service"},
        {{"demo.service", 1000u}, 1000, "ann", "systemctl --user stop demo.service"},
        {{"demo.service", 1000u}, 0, "ann", "systemctl --user --machine=ann@ stop demo.service"},
        {{"demo.service", 1000u}, 0, "", "systemctl --user --machine=1000@ stop demo.service"},
        {{"foo\\x2dbar@1.service", {}}, 0, "", "systemctl stop 'foo\\x2dbar@1.service'"},
        {{"it's.service", {}}, 0, "", "systemctl stop 'it'\\''s.service'"},
        // Stopping a login session's service ends the session: no command.
        {{"user@1000.service", {}, true}, 0, "", ""},
        {{"dbus.service", 1000u, true}, 1000, "ann", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linux_services::stop_command_as(c.service, c.as, c.owner), c.command) << c.command;
    // stop_service_command uses the caller's own identity; a system unit's command does not depend
    // on it.
    EXPECT_EQ(stop_service_command({"demo.service", {}}), "systemctl stop demo.service");
}

}  // namespace
}  // namespace quorvel::platform
