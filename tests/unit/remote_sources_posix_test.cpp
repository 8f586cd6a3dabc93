// The Linux sources of holders no process list shows, over texts shaped like
// the system's: smbstatus's JSON, the kernel NFS server's client folders,
// /proc/swaps and loop devices, in folders of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/lookup.h"
#include "platform/linux/proc.h"
#include "platform/linux/remote_sources.h"
#include "temp_dir.h"

namespace quorvel::platform::linux_remote {
namespace {

// Two server processes, each with a session; three files open.
const std::string kStatus = R"({"timestamp": "2026-12-15T23:52:45+0000", "version": "4.17.12-Debian",
 "sessions": {
  "1802882766": {"session_id": "1802882766", "server_id": {"pid": "3142", "task_id": "0"}, "uid": 1000,
                 "username": "alice", "remote_machine": "WS-7", "hostname": "ipv4:192.0.2.7:39956"},
  "77": {"server_id": {"pid": "4000"}, "uid": 1001, "username": "bob", "remote_machine": "198.51.100.4",
         "hostname": "ipv4:198.51.100.4:445"}},
 "open_files": {
  "/srv/plans/budget.xlsx": {"service_path": "/srv/plans", "filename": "budget.xlsx",
     "fileid": {"devid": 65024, "inode": 10961830, "extid": 0},
     "opens": {"3142/3": {"server_id": {"pid": "3142"}, "uid": 1000, "share_file_id": "3"},
               "3142/4": {"server_id": {"pid": "3142"}, "uid": 1000, "share_file_id": "4"},
               "4000/9": {"server_id": {"pid": "4000"}, "uid": 1001, "share_file_id": "9"}}},
  "/srv/plans/q3/notes.txt": {"fileid": {"devid": 65024, "inode": 5, "extid": 0},
     "opens": {"4000/2": {"server_id": {"pid": "4000"}, "uid": 1001}}},
  "/srv/plans-old/x": {"fileid": {"devid": 65024, "inode": 6, "extid": 0},
     "opens": {"3142/5": {"server_id": {"pid": "3142"}, "uid": 1000}}}}})";

Wanted file(std::uint64_t ino, const std::string& name = "/srv/plans/budget.xlsx") {
    return Wanted{FileId{65024, ino}, false, {name}};
}

Wanted folder(const std::string& name) { return Wanted{FileId{65024, 1}, true, {name}}; }

std::vector<std::string> users(const std::vector<Remote>& list) {
    std::vector<std::string> out;
    for (const Remote& r : list) out.push_back(r.user + "@" + r.machine.value_or("-") + "/" + r.address.value_or("-"));
    return out;
}

std::map<Pid, std::vector<std::string>> clients_of(const SambaClients& found) {
    std::map<Pid, std::vector<std::string>> got;
    for (const auto& [pid, list] : found.served) got[pid] = users(list);
    return got;
}

TEST(SambaClientsTest, EachServerNamesTheClientsOfItsOwnSessions) {
    const struct {
        const char* label;
        Wanted wanted;
        std::map<Pid, bool> servers;  // each with whether it holds an open descriptor
        std::map<Pid, std::vector<std::string>> expected;
        std::size_t notes;
    } cases[] = {
        {"the file, by identity",
         file(10961830),
         {{3142, true}, {4000, true}},
         {{3142, {"alice@WS-7/192.0.2.7"}}, {4000, {"bob@-/198.51.100.4"}}},
         0},
        {"only the servers that hold it", file(10961830), {{3142, true}}, {{3142, {"alice@WS-7/192.0.2.7"}}}, 0},
        // A server in the folder with no open (its working folder): its
        // session names the client all the same.
        {"a server working in the folder", folder("/srv/other"), {{4000, false}}, {{4000, {"bob@-/198.51.100.4"}}}, 0},
        // A server holds the file, smbstatus lists no open of it (a name
        // that is not UTF-8): its client named, and the gap said.
        {"an open smbstatus leaves out", file(99), {{3142, true}}, {{3142, {"alice@WS-7/192.0.2.7"}}}, 1},
        {"a folder: what lies below it",
         folder("/srv/plans"),
         {{3142, true}, {4000, true}},
         {{3142, {"alice@WS-7/192.0.2.7"}}, {4000, {"bob@-/198.51.100.4"}}},
         0},
        // A server that smbstatus lists no session of: said, never guessed.
        {"a server without a session", folder("/srv/plans"), {{5000, false}}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const SambaClients found = samba_clients(kStatus, c.servers, c.wanted);
        EXPECT_EQ(clients_of(found), c.expected);
        EXPECT_EQ(found.unread.size(), c.notes) << (found.unread.empty() ? "" : found.unread[0]);
    }
    const auto served = samba_clients(kStatus, {{3142, true}}, file(10961830)).served;
    ASSERT_EQ(served.at(3142).size(), 1u);  // two opens of one client: one client
    EXPECT_EQ(served.at(3142)[0].protocol, "smb");
    EXPECT_EQ(served.at(3142)[0].path, "/srv/plans/budget.xlsx");
    EXPECT_THROW(samba_clients("Failed to initialise messaging", {{3142, true}}, file(1)), std::runtime_error);
}

// A share with "force user = root": every open runs as uid 0, the session
// still says who the client is, and it is found by the server's pid.
TEST(SambaClientsTest, TheClientIsFoundByTheServersPidNeverByTheOpensUid) {
    const std::string status = R"({"sessions": {
      "9": {"server_id": {"pid": "700"}, "uid": 1001, "username": "ann", "remote_machine": "127.0.0.1",
            "hostname": "ipv4:127.0.0.1:41234"}},
     "open_files": {"/srv/s/a.txt": {"fileid": {"devid": 65024, "inode": 7},
       "opens": {"700/1": {"server_id": {"pid": "700"}, "uid": 0}}}}})";
    const auto found = samba_clients(status, {{700, true}}, file(7, "/srv/s/a.txt"));
    EXPECT_EQ(clients_of(found), (std::map<Pid, std::vector<std::string>>{{700, {"ann@-/127.0.0.1"}}}));
    EXPECT_TRUE(found.unread.empty());
}

// Fields of an unexpected type spoil only their own record: the others are
// read, and the skipped ones are counted in a note.
TEST(SambaClientsTest, ARecordWithAFieldOfAnotherTypeIsSkippedAndTheOthersKept) {
    const std::string status = R"({"sessions": {
      "1": {"server_id": {"pid": "700"}, "uid": 1001, "username": "ann", "hostname": "ipv4:192.0.2.1:1"},
      "2": {"server_id": {"pid": "701"}, "uid": "1002", "username": null, "hostname": "ipv4:192.0.2.2:1"},
      "3": {"server_id": {"pid": 702}, "username": "cy", "hostname": 5},
      "4": {"server_id": "703", "username": "dee"},
      "5": {"server_id": {"pid": "704"}, "username": "eve", "hostname": "ipv4:192.0.2.5:1"}},
     "open_files": {
      "/srv/s/a.txt": {"fileid": {"devid": 65024, "inode": 7}, "opens": {
          "x": {"server_id": {"pid": "700"}, "uid": "zero"},
          "y": {"server_id": {"pid": "704"}, "uid": 0}}},
      "/srv/s/b.txt": {"fileid": "7", "opens": {}}}})";
    const auto found = samba_clients(status, {{700, false}, {701, false}, {702, false}, {704, true}}, folder("/srv/s"));
    EXPECT_EQ(clients_of(found),
              (std::map<Pid, std::vector<std::string>>{{700, {"ann@-/192.0.2.1"}}, {704, {"eve@-/192.0.2.5"}}}));
    ASSERT_FALSE(found.unread.empty());
    EXPECT_EQ(found.unread.back(), "5 records of smbstatus could not be read (a field of an unexpected type)");
    // 701 and 702 lost their sessions to bad fields: each is said.
    EXPECT_EQ(found.unread.size(), 3u);
}

TEST(SambaClientsTest, AddressesAndConfigurationArguments) {
    const std::pair<std::string, std::string> addresses[] = {
        {"ipv4:192.0.2.7:53218", "192.0.2.7"},
        {"ipv6:[fe80::1]:445", "fe80::1"},
        {"ipv6:fe80::1:445", "fe80::1"},
        {"10.0.0.5:842", "10.0.0.5"},
        {"WS-7", "WS-7"},
    };
    for (const auto& [text, address] : addresses) EXPECT_EQ(address_of(text), address) << text;

    using Args = std::vector<std::string>;
    const std::pair<Args, std::optional<std::string>> configs[] = {
        {{"smbd", "-s", "/a.conf", "--foreground"}, "/a.conf"},
        {{"smbd", "-s/b.conf"}, "/b.conf"},
        {{"smbd", "--configfile=/c conf"}, "/c conf"},
        {{"smbd", "--configfile", "/d.conf"}, "/d.conf"},
        {{"smbd", "--foreground"}, std::nullopt},
        {{"smbd", "-s"}, std::nullopt},
    };
    for (const auto& [args, config] : configs) EXPECT_EQ(samba_config(args), config) << args.back();
}

const std::string kClientInfo =
    "clientid: 0x6d0596d0b1a1e1d0\naddress: \"192.0.2.9:842\"\nstatus: confirmed\n"
    "name: \"Linux NFSv4.2 ws9.example\"\nminor version: 2\n";
const std::string kClientStates =
    "- 0x00000001b1a1e1d06d0596d000000002: { type: open, access: rw, deny: --, superblock: \"fe:00:10961830\", "
    "filename: \"/srv/plans/budget.xlsx\", owner: \"open id:...\" }\n"
    "- 0x00000002b1a1e1d06d0596d000000002: { type: lock, superblock: \"fe:00:7\", filename: \"/srv/plans/q\\0403\" }\n";

TEST(NfsClientTest, AClientWithAnOpenStateOfTheTargetIsNamed) {
    const auto client = nfs_client(kClientInfo, kClientStates, file(10961830));
    ASSERT_TRUE(client);
    EXPECT_EQ(client->protocol, "nfs");
    EXPECT_EQ(client->user, "Linux NFSv4.2 ws9.example");
    EXPECT_EQ(client->address, "192.0.2.9");
    EXPECT_TRUE(nfs_client(kClientInfo, kClientStates, folder("/srv")));
    // A lock state is no open; another file; no states at all.
    EXPECT_FALSE(nfs_client(kClientInfo, kClientStates, file(7, "/srv/plans/q 3")));
    EXPECT_FALSE(nfs_client(kClientInfo, kClientStates, file(8)));
    EXPECT_FALSE(nfs_client(kClientInfo, "", file(10961830)));
}

TEST(KernelListsTest, SwapsAndExportsUnescapeTheirNames) {
    EXPECT_EQ(swap_files("Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n"
                         "/swap\\040file\t\t\t\tfile\t\t8188\t0\t-2\n/dev/sda2   partition 100 0 -3\n"),
              (std::vector<std::string>{"/swap file", "/dev/sda2"}));
    EXPECT_EQ(nfs_exports("# Version 1.1\n# Path Client(Flags) # IPs\n/srv/a\\040b\t*(rw,root_squash)\n/export\t"
                          "192.0.2.0/24(ro)\n"),
              (std::vector<std::string>{"/srv/a b", "/export"}));
    EXPECT_TRUE(within("/srv/a/b", "/srv/a"));
    EXPECT_TRUE(within("/srv/a", "/srv/a"));
    EXPECT_FALSE(within("/srv/ab", "/srv/a"));
    EXPECT_TRUE(within("/x", "/"));
}

// The sources over folders of the test's own: a /proc with swaps, an NFS
// export and its clients, and a server process; a /sys/block with loop
// devices; a smbstatus that is a script.
class SourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        target_ = dir_.file("data file");
        proc_ = dir_.dir("proc");
        block_ = dir_.dir("block");
    }
    void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    Target target() const {
        struct stat st {};
        ::stat(target_.c_str(), &st);
        Target t;
        t.absolute = target_;
        t.id = linux_proc::to_file_id(st.st_dev, st.st_ino);
        return t;
    }
    RemoteLook look(const Target& t, const RemoteQuery& query = {},
                    std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        LinuxRemoteSources sources(system_program_runner(), Places{proc_, block_, dir_.path() + "/dev", smbstatus_});
        return sources.look(t, query, ScanControl::within(bound));
    }
    // A Samba server process `pid` in the test's /proc, started by the main
    // smbd (pid 3000), running `exe`, with `uids` (real, effective, saved,
    // file system) and `args`.
    void server(Pid pid, const std::string& uids, const std::vector<std::string>& args,
                const std::string& exe = "/usr/sbin/smbd") {
        const std::string dir = proc_ + "/" + std::to_string(pid);
        std::string cmdline;
        for (const auto& a : args) cmdline += a + '\0';
        write(dir + "/cmdline", cmdline);
        write(dir + "/status", "Name:\tsmbd\nUid:\t" + uids + "\n");
        write(dir + "/stat",
              std::to_string(pid) + " (smbd) S 3000 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 4242 0 0\n");
        write(proc_ + "/3000/comm", "smbd\n");
        write(proc_ + "/3000/status", "Name:\tsmbd\nUid:\t0\t0\t0\t0\n");
        std::error_code there;
        std::filesystem::create_symlink("/usr/sbin/smbd", proc_ + "/3000/exe", there);
        std::filesystem::create_symlink(exe, dir + "/exe");
    }
    // The arguments smbstatus was last run with; empty when it was not.
    std::string arguments() const {
        std::ifstream in(smbstatus_ + ".args");
        std::string line;
        std::getline(in, line);
        return line;
    }
    // A smbstatus that records its arguments and answers `body` (shell).
    void smbstatus(const std::string& body) {
        smbstatus_ = dir_.path() + "/smbstatus";
        write(smbstatus_, "#!/bin/sh\necho \"$@\" > \"$0.args\"\n" + body + "\n");
        ::chmod(smbstatus_.c_str(), 0755);
    }

    testing::TempDir dir_;
    std::string target_, proc_, block_, smbstatus_ = "/nonexistent/smbstatus";
};

TEST_F(SourcesTest, TheKernelsOwnUsesAreNamed) {
    std::string escaped = target_;
    escaped.replace(escaped.find(' '), 1, "\\040");
    write(proc_ + "/swaps", "Filename\tType\tSize\tUsed\tPriority\n" + escaped + "\tfile\t8188\t0\t-2\n");
    write(block_ + "/loop3/loop/backing_file", target_ + "\n");
    write(block_ + "/loop4/loop/backing_file", dir_.file("other") + "\n");
    write(block_ + "/loop5/removable", "0\n");  // unbound: no backing file
    EXPECT_EQ(look(target()).kernel, (std::vector<std::string>{"swap", "loop device /dev/loop3"}));

    Target below = target();
    below.absolute = dir_.path();
    below.kind = TargetKind::folder;
    below.id = FileId{0, 0};
    EXPECT_EQ(look(below).kernel,
              (std::vector<std::string>{"swap", "loop device /dev/loop3", "loop device /dev/loop4"}));
}

// A kernel list that is there but cannot be read (short of descriptors,
// say; here a name that loops) is said, never taken for an empty one; one
// that is not there at all says nothing is in it.
TEST_F(SourcesTest, AKernelListThatCannotBeReadIsSaid) {
    const auto loop = [](const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::create_symlink(path, path);
    };
    EXPECT_TRUE(look(target()).unread.empty());
    loop(proc_ + "/swaps");
    loop(block_ + "/loop3/loop/backing_file");
    write(proc_ + "/fs/nfs/exports", "# Version 1.1\n" + dir_.path() + "\t*(rw)\n");
    write(proc_ + "/fs/nfsd/clients/4/info", kClientInfo);
    loop(proc_ + "/fs/nfsd/clients/4/states");
    const std::string why = " could not be read (" + std::string(std::strerror(ELOOP)) + ")";
    EXPECT_EQ(look(target()).unread, (std::vector<std::string>{"the kernel's list of swap files" + why,
                                                               "the backing file of loop device /dev/loop3" + why,
                                                               "the NFS server's open files" + why}));
    std::filesystem::remove_all(block_);
    loop(block_);
    std::filesystem::remove_all(proc_ + "/fs");
    loop(proc_ + "/fs/nfs/exports");
    EXPECT_EQ(look(target()).unread,
              (std::vector<std::string>{"the kernel's list of swap files" + why,
                                        "the kernel's list of loop devices" + why, "the NFS server's exports" + why}));
}

// On a network file system other machines' opens cannot be seen: said, and
// carried from the lookup helper to the analysis.
TEST_F(SourcesTest, ANetworkFileSystemLeavesOtherMachinesUnseen) {
    Target t = target();
    EXPECT_FALSE(look(t).other_machines);
    t.network = true;
    EXPECT_TRUE(look(t).other_machines);
    for (const bool network : {false, true}) {
        t.network = network;
        const auto decoded = linux_lookup::decode(linux_lookup::encode(t));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->network, network);
        EXPECT_EQ(decoded->id, t.id);
    }
}

TEST_F(SourcesTest, NfsClientsAreAskedOnlyWhereTheTargetIsExported) {
    const Target t = target();
    const std::string states =
        "- 0x01: { type: open, access: r-, deny: --, superblock: \"00:00:0\", filename: \"" + target_ + "\" }\n";
    write(proc_ + "/fs/nfsd/clients/4/info", kClientInfo);
    write(proc_ + "/fs/nfsd/clients/4/states", states);
    write(proc_ + "/fs/nfsd/clients/5/info", kClientInfo);  // the same client again
    write(proc_ + "/fs/nfsd/clients/5/states", states);
    EXPECT_TRUE(look(t).remote.empty()) << "not exported";
    write(proc_ + "/fs/nfs/exports", "# Version 1.1\n/elsewhere\t*(rw)\n");
    EXPECT_TRUE(look(t).remote.empty()) << "exported elsewhere";
    write(proc_ + "/fs/nfs/exports", "# Version 1.1\n" + dir_.path() + "\t*(rw)\n");
    Target by_name = t;
    by_name.id.reset();
    const RemoteLook seen = look(by_name);
    ASSERT_EQ(seen.remote.size(), 1u);
    EXPECT_EQ(seen.remote[0].user, "Linux NFSv4.2 ws9.example");
    EXPECT_TRUE(seen.unread.empty());
    std::filesystem::remove_all(proc_ + "/fs/nfsd");
    EXPECT_EQ(look(by_name).unread.size(), 1u) << "an exported target whose server keeps no list";
}

TEST_F(SourcesTest, SambaIsAskedOnlyForItsServersAndAFailureIsSaid) {
    if (::access("/usr/sbin/smbd", F_OK) != 0) GTEST_SKIP() << "a trusted server runs the system's smbd: none here";
    server(3142, "0\t1001\t0\t1001", {"smbd", "-s", "/etc/passwd"});
    const RemoteQuery served{{{3142, "smbd", true}, {77, "editor", false}}};
    EXPECT_TRUE(look(target(), RemoteQuery{{{77, "editor", false}}}).unread.empty()) << "no smbd: not asked";

    const struct {
        const char* label;
        std::string body;  // empty: not installed
        std::string reason;
    } failures[] = {
        {"missing", "", "smbstatus is not installed"},
        {"fails", "exit 3", "smbstatus failed with status 3"},
        {"garbage", "echo 'Failed to open locking.tdb'", "smbstatus: not smbstatus's JSON"},
        {"stuck", "exec sleep 30", "smbstatus did not answer in time"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.label);
        if (!f.body.empty()) smbstatus(f.body);
        const RemoteLook seen = look(target(), served, std::chrono::milliseconds(1500));
        EXPECT_EQ(seen.unread, std::vector<std::string>{"Samba's open files could not be read (" + f.reason + ")"});
        EXPECT_TRUE(seen.served.empty());
    }

    struct stat st {};
    ::stat(target_.c_str(), &st);
    std::string status = kStatus;
    const std::string id = "\"devid\": 65024, \"inode\": 10961830";
    status.replace(status.find(id), id.size(),
                   "\"devid\": " + std::to_string(st.st_dev) + ", \"inode\": " + std::to_string(st.st_ino));
    write(dir_.path() + "/status.json", status);
    smbstatus("cat '" + dir_.path() + "/status.json'");
    const RemoteLook seen = look(target(), served);
    EXPECT_EQ(seen.unread, std::vector<std::string>{});
    ASSERT_EQ(seen.served.count(3142), 1u);
    EXPECT_EQ(users(seen.served.at(3142)), std::vector<std::string>{"alice@WS-7/192.0.2.7"});
    // The server's own configuration (root's alone, as every folder above
    // it): as one argument.
    EXPECT_EQ(arguments(), "--json --configfile=/etc/passwd");
}

// A Samba server is known by what it is: the system's smbd, with root's
// saved uid (its real and effective uid are its client's), started by the
// main smbd, root's. Its configuration is used only where nobody else may change
// it; a process that only calls itself smbd is no server at all.
TEST_F(SourcesTest, OnlyTheSystemsSmbdIsAServerAndOnlyARootOwnedConfigurationIsUsed) {
    if (::access("/usr/sbin/smbd", F_OK) != 0) GTEST_SKIP() << "a trusted server runs the system's smbd: none here";
    write(dir_.path() + "/status.json", kStatus);
    smbstatus("cat '" + dir_.path() + "/status.json'");
    const std::string planted = dir_.file("smb.conf", "[global]\n");
    const RemoteQuery served{{{3142, "smbd", true}}};
    const struct {
        const char* label;
        std::string uids;
        std::vector<std::string> args;
        std::string exe;
        std::string asked;  // smbstatus's arguments; empty: not asked
    } cases[] = {
        {"serving a user: trusted",
         "0\t1001\t0\t1001",
         {"smbd", "-s", "/etc/passwd"},
         "/usr/sbin/smbd",
         "--json --configfile=/etc/passwd"},
        {"a configuration another account may change",
         "0\t0\t0\t0",
         {"smbd", "-s", planted},
         "/usr/sbin/smbd",
         "--json"},
        {"a relative configuration", "0\t0\t0\t0", {"smbd", "-s", "smb.conf"}, "/usr/sbin/smbd", "--json"},
        {"a setuid program called smbd", "1001\t0\t0\t0", {"smbd", "-s", "/etc/passwd"}, "/usr/bin/su", ""},
        {"another program as root", "0\t0\t0\t0", {"smbd", "-s", "/etc/passwd"}, "/bin/sh", ""},
        {"real uid root, saved another's", "0\t0\t1001\t0", {"smbd"}, "/usr/sbin/smbd", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(proc_ + "/3142");
        std::filesystem::remove(smbstatus_ + ".args");
        server(3142, c.uids, c.args, c.exe);
        std::filesystem::create_symlink(dir_.path(), proc_ + "/3142/cwd");
        const RemoteLook seen = look(target(), served);
        EXPECT_EQ(arguments(), c.asked);
        EXPECT_EQ(seen.served.count(3142), c.asked.empty() ? 0u : 1u);
    }
}

}  // namespace
}  // namespace quorvel::platform::linux_remote
