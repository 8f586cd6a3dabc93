// The holders a handle scan cannot show on Windows, over a fake of the
// system's calls fed with records shaped like the system's: the kernel's
// list of a file's processes with the Restart Manager's details, and the
// Server service's opens (this machine's, or a share's server), closed
// only while they are still the ones shown.
#include <gtest/gtest.h>

#include "platform/windows/file_server.h"
#include "platform/windows/kernel_list.h"

namespace quorvel::platform::win {
namespace {

constexpr Pid kSelf = 50;

Target file_target(const std::string& path) {
    Target t;
    t.absolute = path;
    return t;
}

// --- the kernel's list of a file's processes --------------------------------

struct KernelList : ::testing::Test {
    Target target = file_target("C:\\data\\budget.xlsx");
    std::optional<std::vector<std::uint32_t>> kernel = std::vector<std::uint32_t>{};
    std::optional<std::vector<RmProcess>> managed = std::vector<RmProcess>{};
    std::map<std::uint32_t, std::string> names{{4, "System"},        {50, "quorvel.exe"}, {100, "word.exe"},
                                               {200, "svchost.exe"}, {300, "backup.exe"}, {400, "av.exe"},
                                               {150, "explorer.exe"}};
    std::map<std::uint32_t, std::uint64_t> started{{300, 3000}, {150, 1500}};
    // The processes whose handles the scan could not read.
    std::optional<std::set<Pid>> unseen = std::set<Pid>{4, 100, 200, 300, 400, 999};
    int rm_asked = 0;

    RemoteCalls calls() {
        RemoteCalls c;
        c.process_ids_using = [this](const std::string& path, bool folder) {
            EXPECT_EQ(path, target.absolute);
            EXPECT_EQ(folder, target.folder());
            return kernel;
        };
        c.restart_manager = [this](const std::string&) {
            ++rm_asked;
            return managed;
        };
        c.start_time = [this](std::uint32_t pid) -> std::optional<std::uint64_t> {
            if (const auto it = started.find(pid); it != started.end()) return it->second;
            return std::nullopt;
        };
        c.process_names = [this] { return names; };
        return c;
    }

    KernelListed listed(const std::set<Pid>& scanned = {100}) {
        return kernel_listed_holders(target, unseen, scanned, kSelf, calls());
    }
};

TEST_F(KernelList, NamesEachUnseenHolderWithWhatCanBeReadWithoutOpeningIt) {
    kernel = std::vector<std::uint32_t>{kSelf, 100, 150, 200, 300, 400, 4, 200, 999};
    managed = std::vector<RmProcess>{{200, 2000, "Host Process", "Spooler", true}, {100, 1000, "Word", "", false}};
    const KernelListed out = listed();

    // Ours, the one the scan listed, one whose handles the scan read (the
    // list names its handle for attributes only, which holds nothing), a
    // repeat and a pid in no list (ended since) are left out; the rest in
    // the kernel's order.
    ASSERT_EQ(out.holders.size(), 4u);
    const ScannedHolder& service = out.holders[0];
    EXPECT_EQ(service.pid, 200);
    EXPECT_EQ(service.attributes.name, "svchost.exe");
    EXPECT_EQ(service.start_time, 2000u);  // the Restart Manager's
    EXPECT_EQ(service.services, (std::vector<Service>{{"Spooler", {}}}));
    EXPECT_EQ(out.critical, (std::set<Pid>{200}));
    EXPECT_EQ(out.holders[1].pid, 300);
    EXPECT_EQ(out.holders[1].start_time, 3000u);  // from a limited query
    // Neither source tells its start time: listed, but nothing may end it by pid.
    EXPECT_EQ(out.holders[2].pid, 400);
    EXPECT_FALSE(out.holders[2].start_time);
    EXPECT_EQ(out.holders[3].pid, 4);
    EXPECT_EQ(out.holders[3].attributes.name, "System");
    for (const ScannedHolder& h : out.holders) {
        EXPECT_TRUE(h.itself);
        ASSERT_EQ(h.holds.size(), 1u);
        EXPECT_EQ(h.holds[0].path, target.absolute);
        EXPECT_FALSE(h.holds[0].closable());  // no handle value to close
    }
}

TEST_F(KernelList, EveryProcessCountsAsUnseenWhenTheHandleTableCouldNotBeRead) {
    unseen.reset();
    kernel = std::vector<std::uint32_t>{kSelf, 150};
    const KernelListed out = listed({});
    ASSERT_EQ(out.holders.size(), 1u);
    EXPECT_EQ(out.holders[0].pid, 150);
    EXPECT_EQ(out.holders[0].start_time, 1500u);
}

TEST_F(KernelList, EmptyOrFailedAnswersAddNobody) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::uint32_t>> kernel;
    };
    const Case cases[] = {
        {"the list is not kept by this system", std::nullopt},
        {"the list is empty", std::vector<std::uint32_t>{}},
        {"only ourselves and those the scan listed", std::vector<std::uint32_t>{kSelf, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel = c.kernel;
        rm_asked = 0;
        const KernelListed out = listed();
        EXPECT_TRUE(out.holders.empty());
        EXPECT_EQ(rm_asked, 0);  // nothing to add: the Restart Manager is not asked
    }
}

TEST_F(KernelList, RestartManagerSayingNobodyTakesNoHolderAway) {
    kernel = std::vector<std::uint32_t>{300};
    for (const auto& rm :
         {std::optional<std::vector<RmProcess>>{}, std::optional<std::vector<RmProcess>>{std::in_place}}) {
        managed = rm;
        const KernelListed out = listed();
        ASSERT_EQ(out.holders.size(), 1u);
        EXPECT_EQ(out.holders[0].pid, 300);
        EXPECT_EQ(out.holders[0].start_time, 3000u);
    }
}

TEST_F(KernelList, FolderIsAskedAsAFolderAndNotOfTheRestartManager) {
    target.kind = TargetKind::folder;
    kernel = std::vector<std::uint32_t>{300};
    const KernelListed out = listed();
    ASSERT_EQ(out.holders.size(), 1u);
    EXPECT_EQ(rm_asked, 0);
}

}  // namespace
}  // namespace quorvel::platform::win
