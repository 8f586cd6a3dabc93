// Users of other machines with the target open through a Windows file
// server, over a fake of the Server service fed with records shaped like
// its own: whom to ask, the opens named and de-duplicated, what a refusal
// says, and closing an open only while it is still the one shown.
#include <gtest/gtest.h>

#include "platform/windows/file_server.h"

namespace quorvel::platform::win {
namespace {

// A Server service: its shares, its open files and sessions, and what it
// answers to each call (0 or an error).
struct FakeServer {
    // Empty names this machine; share_path and file_info check the server they are given against
    // this name, so a test that looks at a remote server must set it.
    std::string name;  // "" for this machine
    std::map<std::string, std::string> shares;
    std::vector<ServerOpen> opens;
    std::vector<ServerSession> sessions;
    // A nonzero status makes its call return that code straight away. The exception is
    // close_status, which is returned only after the id has been recorded in closed.
    std::uint32_t share_status = 0, enum_status = 0, info_status = 0, close_status = 0;
    // The server in each entry is empty for this machine, so a local look records "|D:\…" with
    // nothing before the bar.
    std::vector<std::string> asked;  // "server|base" of each enumeration
    std::vector<std::uint32_t> closed;
    // Paths missing from this map come back from universal_name unchanged. A drive path that stays
    // a drive path is how a mapped drive the network cannot name is modelled.
    std::map<std::string, std::string> mapped;  // drive paths and their UNC names
};

// The lambdas capture the FakeServer by reference. The returned calls must not outlive it, and
// every call a test triggers shows up in its fields (asked, closed) afterwards.
RemoteCalls calls_of(FakeServer& s) {
    RemoteCalls c;
    c.share_path = [&s](const std::string& server, const std::string& share, std::string& local) {
        EXPECT_EQ(server, s.name);
        if (s.share_status != 0) return s.share_status;
        const auto it = s.shares.find(share);
        // A share missing from the map is answered with this code. The refusal tests never reach
        // it, because they always map "plans" and leave the outcome to share_status.
        if (it == s.shares.end()) return std::uint32_t{2310};  // NERR_NetNameNotFound
        local = it->second;
        return std::uint32_t{0};
    };
    c.file_enum = [&s](const std::string& server, const std::string& base, std::vector<ServerOpen>& out,
                       const StopAsked&) {
        // The request is recorded before the status is checked, so a refused enumeration still
        // counts as asked.
        s.asked.push_back(server + "|" + base);
        if (s.enum_status != 0) return s.enum_status;
        // The service's own rule: every open whose path starts with the base.
        for (const ServerOpen& o : s.opens)
            if (o.path.rfind(base, 0) == 0) out.push_back(o);
        return std::uint32_t{0};
    };
    // Ignores the server and never fails, so every test gets the same sessions whichever server is
    // asked.
    c.session_enum = [&s](const std::string&, std::vector<ServerSession>& out, const StopAsked&) {
        out = s.sessions;
        return std::uint32_t{0};
    };
    // Returns the first open with the id. If none has it, the answer is kNetFileIdNotFound, which
    // close_server_open reads as the open being gone.
    c.file_info = [&s](const std::string& server, std::uint32_t id, ServerOpen& out) {
        EXPECT_EQ(server, s.name);
        if (s.info_status != 0) return s.info_status;
        for (const ServerOpen& o : s.opens)
            if (o.id == id) {
                out = o;
                return std::uint32_t{0};
            }
        return kNetFileIdNotFound;
    };
    // The id is recorded whatever close_status says, so "close refused" and "gone before the
    // close" still count as a close attempt.
    c.file_close = [&s](const std::string&, std::uint32_t id) {
        s.closed.push_back(id);
        return s.close_status;
    };
    c.universal_name = [&s](const std::string& path) {
        const auto it = s.mapped.find(path);
        return it == s.mapped.end() ? path : it->second;
    };
    return c;
}

// By default a local file. A network target must pass network as true, which the share cases and
// the mapped-drive cases do.
Target target_at(const std::string& path, bool network = false, TargetKind kind = TargetKind::file) {
    Target t;
    t.absolute = path;
    t.network = network;
    t.kind = kind;
    return t;
}

// holders are the local processes found holding the target, as pid and name; held says whether the
// target was found held at all.
RemoteQuery query_of(std::vector<RemoteQuery::Holder> holders, bool held) {
    RemoteQuery q;
    q.holders = std::move(holders);
    q.held = held;
    return q;
}

// Plans and asks with the same calls and no stop request, the way most look tests want it.
RemoteLook look(FakeServer& server, const Target& target, const RemoteQuery& query) {
    const RemoteCalls calls = calls_of(server);
    return ask_server(plan_server_look(target, query, calls), target, query, calls);
}

// Every remote built here is an "smb" one. The machine and the address are optional because a
// session's client gives one or the other, and either may be unknown.
Remote remote(const std::string& user, std::optional<std::string> machine, std::optional<std::string> address,
              const std::string& path, std::uint32_t id, const std::string& server) {
    return {"smb", user, std::move(machine), std::move(address), path, id, server};
}

// Plans are only compared here and none is carried out. UNC and long UNC targets are split into
// server, share and the path below the share.
TEST(FileServerPlan, AskedOnlyWhereItMayHaveSomethingToSay) {
    FakeServer s;
    s.mapped["Z:\\plans\\budget.xlsx"] = "\\\\FILES\\plans\\budget.xlsx";
    const RemoteCalls calls = calls_of(s);
    struct Case {
        const char* what;
        Target target;
        RemoteQuery query;
        bool ask;
        std::string server, share, below;
        bool unnamed = false;
    };
    // Only the System process, pid 4, holding a local file still asks this machine's server. A
    // named process here explains the hold, and a target that is not held needs no asking.
    const Case cases[] = {
        {"local, System holds it", target_at("D:\\x.txt"), query_of({{4, "System"}}, true), true, "", "", ""},
        {"local, held, nobody here", target_at("D:\\x.txt"), query_of({}, true), true, "", "", ""},
        {"local, held by a process here", target_at("D:\\x.txt"), query_of({{700, "word.exe"}}, true), false, "", "",
         ""},
        {"local, not held (a folder)", target_at("D:\\x", false, TargetKind::folder), query_of({}, false), false, "",
         "", ""},
        {"UNC path", target_at("\\\\FILES\\plans\\q1\\budget.xlsx", true), query_of({}, false), true, "\\\\FILES",
         "plans", "q1\\budget.xlsx"},
        {"long UNC path", target_at("\\\\?\\UNC\\FILES\\plans\\budget.xlsx", true), query_of({}, true), true,
         "\\\\FILES", "plans", "budget.xlsx"},
        {"share root", target_at("\\\\FILES\\plans\\", true, TargetKind::folder), query_of({}, true), true, "\\\\FILES",
         "plans", ""},
        {"mapped drive", target_at("Z:\\plans\\budget.xlsx", true), query_of({}, true), true, "\\\\FILES", "plans",
         "budget.xlsx"},
        {"mapped drive the network cannot name", target_at("Y:\\a.txt", true), query_of({}, true), true, "", "", "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ServerPlan plan = plan_server_look(c.target, c.query, calls);
        EXPECT_EQ(plan.ask, c.ask);
        EXPECT_EQ(plan.server, c.server);
        EXPECT_EQ(plan.share, c.share);
        EXPECT_EQ(plan.below, c.below);
        EXPECT_EQ(plan.unnamed, c.unnamed);
    }
}

TEST(FileServerLook, ThisMachinesOpensNamedByUserAndClientOncePerOpen) {
    FakeServer s;
    const std::string file = "D:\\shares\\plans\\budget.xlsx";
    // The first field is the open's id; open 7 is listed twice and must be reported once.
    s.opens = {{7, 3, 0, file, "alice"},         {7, 3, 0, file, "alice"},  // listed twice across a resumed enumeration
               {9, 1, 0, file, "bob"},           {11, 1, 0, file, "carol"}, {12, 1, 0, file, "dave"},
               {8, 1, 0, file + ".bak", "alice"}};  // a sibling that shares the name as prefix
    // Client names lose their leading backslashes and become a machine name or an IP address.
    // carol has sessions under "carol" and "CAROL", so the user match ignores letter case and her
    // machine stays unknown.
    s.sessions = {{"\\\\WS-7", "alice"}, {"\\\\192.0.2.9", "bob"}, {"\\\\WS-1", "carol"}, {"\\\\WS-2", "CAROL"}};
    // System holding a local file is what makes this machine's server worth asking.
    const RemoteLook out = look(s, target_at(file), query_of({{4, "System"}}, true));

    // One enumeration, with the file's own path as its base.
    EXPECT_EQ(s.asked, (std::vector<std::string>{"|" + file}));
    EXPECT_EQ(out.remote, (std::vector<Remote>{
                              remote("alice", "WS-7", std::nullopt, file, 7, ""),
                              remote("bob", std::nullopt, "192.0.2.9", file, 9, ""),
                              // Sessions from two machines: which has the file is not known.
                              remote("carol", std::nullopt, std::nullopt, file, 11, ""),
                              remote("dave", std::nullopt, std::nullopt, file, 12, ""),
                          }));
    // This machine's server named its users, so nothing is noted as unread and the hold is not put
    // on a server.
    EXPECT_TRUE(out.unread.empty());
    EXPECT_FALSE(out.held_on_server);
    // Each remote carries an open id, which is what makes it closable.
    for (const Remote& r : out.remote) EXPECT_TRUE(r.closable());
}

TEST(FileServerLook, FolderKeepsTheOpensBelowIt) {
    FakeServer s;
    s.opens = {{1, 1, 0, "D:\\plans\\q1\\a.txt", "alice"}, {2, 1, 0, "D:\\plans-old\\b.txt", "bob"}};
    // The prefix rule would also return "D:\plans-old\b.txt"; only the open under "D:\plans\" is
    // kept.
    const RemoteLook out = look(s, target_at("D:\\plans", false, TargetKind::folder), query_of({{4, "System"}}, true));
    ASSERT_EQ(out.remote.size(), 1u);
    EXPECT_EQ(out.remote[0].open_id, 1u);
}

TEST(FileServerLook, ShareTargetAsksItsServerForTheServersOwnPath) {
    FakeServer s;
    s.name = "\\\\FILES";
    // The share's local path on the server replaces "\\FILES\plans", so the base sent is
    // "D:\shares\plans\q1\budget.xlsx".
    s.shares["plans"] = "D:\\shares\\plans";
    const std::string on_server = "D:\\shares\\plans\\q1\\budget.xlsx";
    s.opens = {{21, 3, 0, on_server, "alice"}};
    s.sessions = {{"\\\\WS-7", "alice"}};
    const RemoteLook out = look(s, target_at("\\\\FILES\\plans\\q1\\budget.xlsx", true), query_of({}, true));
    EXPECT_EQ(s.asked, (std::vector<std::string>{"\\\\FILES|" + on_server}));
    // The remote reports the server's own path and the server's name, which close_server_open
    // later needs.
    EXPECT_EQ(out.remote, (std::vector<Remote>{remote("alice", "WS-7", std::nullopt, on_server, 21, "\\\\FILES")}));
    EXPECT_FALSE(out.held_on_server);
}

TEST(FileServerLook, WhatARefusalOrSilenceSays) {
    struct Case {
        const char* what;
        std::string server;  // "" this machine
        std::uint32_t share_status, enum_status;
        bool held;
        std::vector<std::string> unread;
        std::optional<std::string> held_on_server;
        bool needs_admin_rights;
    };
    const std::string local_denied = "the file server's open files could not be read (access denied)";
    const std::string files_denied = "the open files of the file server \\\\FILES could not be read (access denied)";
    // held_on_server is set only for a remote server while the target is held, and
    // needs_admin_rights only for an access refusal on this machine. When this machine serves
    // nothing, there is nothing to note.
    const Case cases[] = {
        {"this machine, not elevated", "", 0, kNetAccessDenied, true, {local_denied}, {}, true},
        {"this machine, another failure",
         "",
         0,
         1722,
         true,
         {"the file server's open files could not be read (the server does not answer)"},
         {},
         false},
        {"this machine serves nothing", "", 0, kNetServerNotStarted, true, {}, {}, false},
        {"this machine, no such service here",
         "",
         0,
         1234,
         true,
         {"the file server's open files could not be read (error 1234)"},
         {},
         false},
        {"share info refused", "\\\\FILES", kNetAccessDenied, 0, true, {files_denied}, "\\\\FILES", false},
        {"open files refused", "\\\\FILES", 0, kNetAccessDenied, true, {files_denied}, "\\\\FILES", false},
        {"refused, but not held", "\\\\FILES", 0, kNetAccessDenied, false, {files_denied}, {}, false},
        {"server unreachable",
         "\\\\FILES",
         kNetBadNetPath,
         0,
         true,
         {"the open files of the file server \\\\FILES could not be read (the server was not found)"},
         "\\\\FILES",
         false},
        {"server names nobody while held", "\\\\FILES", 0, 0, true, {}, "\\\\FILES", false},
        {"no such share",
         "\\\\FILES",
         kNetNoSuchShare,
         0,
         true,
         {"the open files of the file server \\\\FILES could not be read (the server has no such share)"},
         "\\\\FILES",
         false},
    };
    // The share "plans" is always mapped, so only the two statuses decide each case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer s;
        s.name = c.server;
        s.shares["plans"] = "D:\\plans";
        s.share_status = c.share_status;
        s.enum_status = c.enum_status;
        const Target target =
            c.server.empty() ? target_at("D:\\plans\\a.txt") : target_at("\\\\FILES\\plans\\a.txt", true);
        const RemoteLook out = look(s, target, query_of({}, c.held));
        EXPECT_TRUE(out.remote.empty());
        EXPECT_EQ(out.unread, c.unread);
        EXPECT_EQ(out.held_on_server, c.held_on_server);
        EXPECT_EQ(out.needs_admin_rights, c.needs_admin_rights);
    }
    // No answer in time: the note, never a free target.
    ServerPlan plan;
    plan.ask = true;
    plan.server = "\\\\FILES";
    // The target is held, so the silence leaves the hold on the server rather than reading as
    // free.
    const RemoteLook late = server_not_answering(plan, query_of({}, true));
    EXPECT_EQ(late.unread, (std::vector<std::string>{
                               "the open files of the file server \\\\FILES could not be read (no answer in time)"}));
    EXPECT_EQ(late.held_on_server, "\\\\FILES");
}

TEST(FileServerClose, OnlyWhileTheOpenIsStillTheOneShown) {
    const std::string file = "D:\\plans\\a.txt";
    // The shown open is id 7, held by alice at "D:\plans\a.txt". A close goes ahead only if
    // file_info still gives that path and that user.
    const Remote shown = remote("alice", "WS-7", std::nullopt, file, 7, "\\\\FILES");
    struct Case {
        const char* what;
        std::vector<ServerOpen> now;
        std::uint32_t info_status, close_status;
        HandleClosing outcome;
        bool closes;
    };
    // Path and user are compared regardless of letter case. Until file_info confirms the open,
    // nothing is closed, so "gone", "changed" and an unreadable open close nothing.
    const Case cases[] = {
        {"same open", {{7, 3, 0, file, "alice"}}, 0, 0, HandleClosing::closed, true},
        {"same open, letter case aside", {{7, 3, 0, "d:\\PLANS\\a.txt", "ALICE"}}, 0, 0, HandleClosing::closed, true},
        {"gone", {}, 0, 0, HandleClosing::gone, false},
        {"id now another file", {{7, 3, 0, "D:\\plans\\b.txt", "alice"}}, 0, 0, HandleClosing::changed, false},
        {"id now another user", {{7, 3, 0, file, "bob"}}, 0, 0, HandleClosing::changed, false},
        {"may not read it", {{7, 3, 0, file, "alice"}}, kNetAccessDenied, 0, HandleClosing::refused, false},
        {"close refused", {{7, 3, 0, file, "alice"}}, 0, kNetAccessDenied, HandleClosing::refused, true},
        {"gone before the close", {{7, 3, 0, file, "alice"}}, 0, kNetFileIdNotFound, HandleClosing::gone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer s;
        s.name = "\\\\FILES";
        s.opens = c.now;
        s.info_status = c.info_status;
        s.close_status = c.close_status;
        EXPECT_EQ(close_server_open(shown, calls_of(s)), c.outcome);
        EXPECT_EQ(s.closed, c.closes ? std::vector<std::uint32_t>{7} : std::vector<std::uint32_t>{});
    }
    // Without an open id there is nothing to close, and the server's calls are never made.
    FakeServer untouched;
    Remote nfs = shown;
    nfs.open_id.reset();
    EXPECT_EQ(close_server_open(nfs, calls_of(untouched)), HandleClosing::not_a_handle);
    EXPECT_TRUE(untouched.closed.empty());
}

}  // namespace
}  // namespace quorvel::platform::win

namespace quorvel::platform::win {
namespace {

// A local process that holds the file over the share explains the refusal:
// the server's side is not what holds it, whatever the server says.
TEST(FileServerLook, HeldOnTheServerOnlyWhenNothingHereHoldsIt) {
    const Target target = target_at("\\\\FILES\\plans\\a.txt", true);
    // The outcome is checked both when the enumeration succeeds with nobody named and when it is
    // refused.
    for (const std::uint32_t enum_status : {std::uint32_t{0}, kNetAccessDenied}) {
        SCOPED_TRACE(enum_status);
        FakeServer s;
        s.name = "\\\\FILES";
        s.shares["plans"] = "D:\\plans";
        s.enum_status = enum_status;
        EXPECT_EQ(look(s, target, query_of({}, true)).held_on_server, "\\\\FILES");
        // word.exe holding the file here explains the refusal, so the server is not blamed.
        EXPECT_FALSE(look(s, target, query_of({{700, "word.exe"}}, true)).held_on_server);
    }
}

// The words for what the table does not name come from the system, with the
// number; without them, the number alone.
TEST(FileServerLook, AnUnnamedCodeIsTheSystemsWords) {
    FakeServer s;
    s.enum_status = 2221;
    RemoteCalls calls = calls_of(s);
    // Only 2221 has words. The system text loses its final full stop and gets the number appended,
    // as the expected note shows.
    calls.error_text = [](std::uint32_t status) {
        return status == 2221 ? std::string("The user name could not be found.") : std::string();
    };
    const Target target = target_at("D:\\plans\\a.txt");
    const RemoteQuery query = query_of({}, true);
    const RemoteLook out = ask_server(plan_server_look(target, query, calls), target, query, calls);
    EXPECT_EQ(out.unread, (std::vector<std::string>{"the file server's open files could not be read (The user name "
                                                    "could not be found (error 2221))"}));
}

// A listing that pages on and on stops when asked: between pages, never
// taken for complete.
TEST(FileServerPages, AListingStopsWhenAskedAndEndsWhereTheServerSays) {
    int pages = 0;
    // 234 means more data, so this listing never ends on its own.
    const auto endless = [&](bool& read_any) {
        ++pages;
        read_any = true;
        return std::uint32_t{234};  // ERROR_MORE_DATA
    };
    // Stop is checked between pages: the fifth page makes it true, and read_pages returns
    // kNetStopped rather than a success.
    EXPECT_EQ(read_pages(endless, [&] { return pages >= 5; }), kNetStopped);
    EXPECT_EQ(pages, 5);

    pages = 0;
    const auto three = [&](bool& read_any) {
        read_any = true;
        // The third page returns 0, which ends the listing with success.
        return ++pages < 3 ? std::uint32_t{234} : std::uint32_t{0};
    };
    EXPECT_EQ(read_pages(three, [] { return false; }), 0u);
    EXPECT_EQ(pages, 3);
    // An error on a later page is the listing's answer.
    pages = 0;
    // The stop predicate here is an empty function, so read_pages has to accept one.
    EXPECT_EQ(read_pages(
                  [&](bool& read_any) {
                      read_any = true;
                      return ++pages < 2 ? std::uint32_t{234} : kNetServerUnavailable;
                  },
                  {}),
              kNetServerUnavailable);
    // A page promising more but bringing none ends it.
    EXPECT_EQ(read_pages(
                  [](bool& read_any) {
                      // A page that promises more but brings nothing ends the listing as complete,
                      // so a server cannot keep it going with empty pages.
                      read_any = false;
                      return std::uint32_t{234};
                  },
                  {}),
              0u);
}

// Asked to stop, the look makes no further call and says the server did not
// answer in time.
TEST(FileServerLook, AStoppedLookCallsNoMoreAndSaysSo) {
    FakeServer s;
    s.name = "\\\\FILES";
    s.shares["plans"] = "D:\\plans";
    s.opens = {{21, 3, 0, "D:\\plans\\a.txt", "alice"}};
    const Target target = target_at("\\\\FILES\\plans\\a.txt", true);
    const RemoteQuery query = query_of({}, true);
    const RemoteCalls calls = calls_of(s);
    // With stop always true, the look ends before any enumeration, so asked stays empty and the
    // opens are never named.
    const RemoteLook out =
        ask_server(plan_server_look(target, query, calls), target, query, calls, [] { return true; });
    EXPECT_TRUE(s.asked.empty());
    EXPECT_TRUE(out.remote.empty());
    EXPECT_EQ(out.unread, (std::vector<std::string>{
                              "the open files of the file server \\\\FILES could not be read (no answer in time)"}));
}

}  // namespace
}  // namespace quorvel::platform::win
