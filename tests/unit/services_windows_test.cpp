// The services a process hosts, over a list as the service manager gives it.
#include <gtest/gtest.h>

#include "platform/windows/services.h"
#include "release/release.h"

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

// Advice typed into the shell it names does what it says: cmd expands "%"
// (and "!") inside double quotes and PowerShell "$" and "`"; a name safe in
// both keeps the one command, another gets each shell's own form that keeps
// it, and a name no quoting keeps gets none (Services is named instead).
TEST(StopServiceCommand, EachFormDoesWhatItSaysInTheShellItNames) {
    using C = std::vector<StopCommand>;
    const struct {
        std::string name;
        C commands;
    } cases[] = {
        {"Spooler", {{"", "sc.exe stop \"Spooler\""}}},
        {"Some Service", {{"", "sc.exe stop \"Some Service\""}}},
        {"it's (x86) & more", {{"", "sc.exe stop \"it's (x86) & more\""}}},
        {"Q$svc one", {{"cmd", "sc.exe stop \"Q$svc one\""}, {"PowerShell", "Stop-Service -Name 'Q$svc one'"}}},
        {"Q\"quote", {{"PowerShell", "Stop-Service -Name 'Q\"quote'"}}},
        {"Q%PATH%x", {{"PowerShell", "Stop-Service -Name 'Q%PATH%x'"}}},
        {"Q!x!", {{"PowerShell", "Stop-Service -Name 'Q!x!'"}}},
        {"Q'$x", {{"cmd", "sc.exe stop \"Q'$x\""}, {"PowerShell", "Stop-Service -Name 'Q''$x'"}}},
        // PowerShell's typographic quotes end its strings too.
        {"Q\u201cx\u2019",
         {{"cmd", "sc.exe stop \"Q\u201cx\u2019\""}, {"PowerShell", "Stop-Service -Name 'Q\u201cx\u2019\u2019'"}}},
        // Stop-Service takes a pattern: its characters are escaped.
        {"Q[1]*$", {{"cmd", "sc.exe stop \"Q[1]*$\""}, {"PowerShell", "Stop-Service -Name 'Q`[1`]`*$'"}}},
        {"Q`x", {{"cmd", "sc.exe stop \"Q`x\""}}},
        {"Q%`x", {}},
        {"Q\nline", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stop_service_commands({c.name, {}}), c.commands);
        const bool one = c.commands.size() == 1 && c.commands[0].shell.empty();
        EXPECT_EQ(stop_service_command({c.name, {}}), one ? c.commands[0].command : std::string());
    }
    Service session{"Session", {}};
    session.session = true;
    EXPECT_TRUE(stop_service_commands(session).empty());
}

// The advice after a release names each form with its shell, or Services.
TEST(StopServiceCommand, TheAdviceGivesEachFormWithItsShellOrNamesServices) {
    const auto advice = [](const std::string& name) {
        process_info before;
        before.pid = 10;
        before.name = "svc.exe";
        before.services = {Service{name, {}}};
        process_info after = before;
        after.pid = 11;
        return release::restarted_services_text({before}, {after});
    };
    EXPECT_EQ(advice("Spooler"),
              "\n\nSpooler was started again by its service manager; stop it there (sc.exe stop "
              "\"Spooler\").");
    EXPECT_EQ(advice("Q$svc one"),
              "\n\nQ$svc one was started again by its service manager; stop it there (cmd: sc.exe stop \"Q$svc "
              "one\"; PowerShell: Stop-Service -Name 'Q$svc one').");
    EXPECT_EQ(advice("Q%PATH%x"),
              "\n\nQ%PATH%x was started again by its service manager; stop it there (PowerShell: "
              "Stop-Service -Name 'Q%PATH%x').");
    EXPECT_EQ(advice("Q%`x"), "\n\nQ%`x was started again by its service manager; stop it in Services (services.msc).");
}

}  // namespace
}  // namespace quorvel::platform::win
