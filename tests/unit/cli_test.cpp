// quorvel-check's parts without a process: its command line, its exit
// statuses and its JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/json.h"
#include "cli/options.h"

namespace quorvel::cli {
namespace {

using namespace std::chrono_literals;
using Action = Options::Action;

// Each row gives the arguments and the options they must yield. A bare --wait waits with no limit,
// --wait=2.5 becomes 2500 ms and --wait=0 a zero limit, and a later bare --wait replaces an
// earlier --wait=3, so the limit goes back to none. After "--" the next word is the path even when
// it starts with a dash. "-" and the empty string are accepted as paths, and --help or --version
// leave the path empty.
TEST(CheckOptionsTest, ParsesEveryOrderAndEndOfOptions) {
    const struct {
        std::vector<std::string> args;
        Action action;
        bool json, wait;
        std::optional<std::chrono::milliseconds> limit;
        std::string path;
    } cases[] = {
        {{"f"}, Action::check, false, false, std::nullopt, "f"},
        {{"--json", "f"}, Action::check, true, false, std::nullopt, "f"},
        {{"--wait", "--json", "f"}, Action::check, true, true, std::nullopt, "f"},
        {{"--json", "--wait=2.5", "f"}, Action::check, true, true, 2500ms, "f"},
        {{"--wait=0", "f"}, Action::check, false, true, 0ms, "f"},
        {{"--wait=3", "--wait", "f"}, Action::check, false, true, std::nullopt, "f"},
        {{"--", "--json"}, Action::check, false, false, std::nullopt, "--json"},
        {{"--json", "--", "-f"}, Action::check, true, false, std::nullopt, "-f"},
        {{"-"}, Action::check, false, false, std::nullopt, "-"},
        {{""}, Action::check, false, false, std::nullopt, ""},
        {{"--help"}, Action::help, false, false, std::nullopt, ""},
        {{"--json", "--version"}, Action::version, true, false, std::nullopt, ""},
        // --help wins over what is wrong with the rest.
        {{"--bogus", "--help"}, Action::help, false, false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ParsedOptions parsed = parse_options(c.args);
        // ASSERT ends the row before the checks below can dereference an empty options, and it
        // prints the parser's error instead.
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->action, c.action);
        EXPECT_EQ(parsed.options->json, c.json);
        EXPECT_EQ(parsed.options->wait, c.wait);
        EXPECT_EQ(parsed.options->wait_limit, c.limit);
        EXPECT_EQ(parsed.options->path, c.path);
    }
}

// Every rejection leaves options empty and gives one line that starts with the program's name and
// ends with "(try --help)". The --wait value must be plain decimal seconds: empty, negative, two
// dots and an exponent are all refused, with the value quoted back. A value above 1000000000000
// seconds gets its own message, and a second word after the path is named as unexpected.
TEST(CheckOptionsTest, RejectsWithOneLine) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{}, "quorvel-check: missing PATH (try --help)"},
        {{"--json"}, "quorvel-check: missing PATH (try --help)"},
        {{"--json", "--"}, "quorvel-check: missing PATH (try --help)"},
        {{"--bogus", "f"}, "quorvel-check: unknown option '--bogus' (try --help)"},
        {{"-j", "f"}, "quorvel-check: unknown option '-j' (try --help)"},
        // Options come before the path; after it they are extra arguments.
        {{"f", "--json"}, "quorvel-check: one PATH only; unexpected '--json' (try --help)"},
        {{"a", "b"}, "quorvel-check: one PATH only; unexpected 'b' (try --help)"},
        {{"--wait=bad", "f"}, "quorvel-check: --wait needs a number of seconds, not 'bad' (try --help)"},
        {{"--wait=", "f"}, "quorvel-check: --wait needs a number of seconds, not '' (try --help)"},
        {{"--wait=-1", "f"}, "quorvel-check: --wait needs a number of seconds, not '-1' (try --help)"},
        {{"--wait=1.2.3", "f"}, "quorvel-check: --wait needs a number of seconds, not '1.2.3' (try --help)"},
        {{"--wait=1e3", "f"}, "quorvel-check: --wait needs a number of seconds, not '1e3' (try --help)"},
        {{"--wait=99999999999999", "f"},
         "quorvel-check: --wait is at most 1000000000000 seconds, not '99999999999999' (try --help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ParsedOptions parsed = parse_options(c.args);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.error, c.error);
        // The error must hold no newline, so it stays one line when printed.
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
}

// The usage text must begin with the exact usage line. It must list each exit status from 0 to 4
// that exit_status below returns, and it must mention U+FFFD, which json_string puts in place of
// invalid bytes.
TEST(CheckOptionsTest, UsageListsEveryExitStatus) {
    const std::string usage = usage_text();
    EXPECT_EQ(usage.rfind("usage: quorvel-check [--json] [--wait[=SECONDS]] [--] PATH\n", 0), 0u);
    for (const char* line :
         {"  0  unlocked\n", "  1  locked", "  2  invalid path", "  3  access denied",
          "  4  not verified: no holder found, but not every process could be inspected\n", "U+FFFD"})
        EXPECT_NE(usage.find(line), std::string::npos) << line;
}

// Builds a result from just a verdict, a count of uninspected processes and the witnessed flag.
// The count is stored as processes denied access, which the JSON shows under access_denied and in
// uninspected.
ProbeResult answer(Verdict verdict, int uninspected = 0, bool witnessed = false) {
    ProbeResult r;
    if (r.locked()) r.holders = lock_info{};
    r.verdict = verdict;
    r.unseen.denied = uninspected;
    r.witnessed = witnessed;
    return r;
}

// The exit status follows the verdict alone: unlocked gives 0, locked 1, access denied 3 and not
// verified 4. Uninspected processes change neither a locked nor an access-denied answer, and a
// witnessed unlocked stays 0 even with two processes unseen.
TEST(CheckOptionsTest, ExitStatusFollowsTheVerdict) {
    const struct {
        ProbeResult result;
        int status;
    } cases[] = {
        {answer(Verdict::unlocked), 0},
        {answer(Verdict::locked), 1},
        {answer(Verdict::locked, 3), 1},
        {answer(Verdict::access_denied), 3},
        {answer(Verdict::access_denied, 2), 3},
        {answer(Verdict::not_verified, 2), 4},
        // A kernel witness settled it: the unseen processes cannot change it.
        {answer(Verdict::unlocked, 2, true), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_status(c.result), c.status) << c.status;
}

TEST(CheckJsonTest, StringsAreValidJsonWhateverTheBytes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain name", "\"plain name\""},
        {"quote\" back\\slash /", "\"quote\\\" back\\\\slash /\""},
        {"a\nb\tc\rd\be\ff", "\"a\\nb\\tc\\rd\\be\\ff\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1b[31m\x7f", "\"\\u001b[31m\\u007f\""},
        {"caf\xC3\xA9 \xE2\x9C\x85 \xF0\x9F\x94\x92", "\"caf\xC3\xA9 \xE2\x9C\x85 \xF0\x9F\x94\x92\""},
        // Each byte that is not part of valid UTF-8 becomes U+FFFD.
        {"bad\xFF!", "\"bad\xEF\xBF\xBD!\""},
        {"cut\xE2\x9C", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"over\xC0\xAF", "\"over\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate\xED\xA0\x80", "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"big\xF4\x90\x80\x80", "\"big\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"lone\x80tail", "\"lone\xEF\xBF\xBDtail\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

// Checks the whole analysis_json text, key by key in order, for a locked file with two holders and
// for two results with none. Each output is one object followed by a newline.
TEST(CheckJsonTest, AnalysisObjectCarriesEveryHolderAndHold) {
    process_info scanned;
    scanned.pid = 4242;
    scanned.name = "editor";
    scanned.exe = "/usr/bin/editor";
    scanned.cmdline = "editor --flag a b";
    // The JSON cmdline array comes from arguments, not from the joined cmdline string, so "a b"
    // stays one element.
    scanned.arguments = std::vector<std::string>{"editor", "--flag", "a b"};
    scanned.start_time = 98765;
    // One service has no user and one has user 1000, which come out as null and 1000. The single
    // "service" field joins the names with ", ". The stop commands are built by the same
    // platform::stop_service_command, so the test fixes where they go but not their text.
    scanned.services = {platform::Service{"demo.service", {}}, platform::Service{"it's.service", 1000u}};
    // A hold writes fd and access only when it has them, so the mapping's object carries just path
    // and how.
    scanned.holds = {{"/t/f", HoldKind::descriptor, 7, HoldAccess::read_write},
                     {"/t/f", HoldKind::mapping, std::nullopt, std::nullopt},
                     {"/t", HoldKind::working_directory, std::nullopt, HoldAccess::read}};
    // This holder has only what the handle tool gives. Its exe, cmdline and start_time come out
    // null, cmdline included although it is set to kFoundViaHandle, and its services and holds are
    // empty arrays.
    process_info tool;
    tool.pid = 17;
    tool.name = "word.exe";
    tool.cmdline = kFoundViaHandle;
    tool.source = HolderSource::handle_tool;

    ProbeResult locked = answer(Verdict::locked, 2);
    locked.holders = lock_info{scanned, tool};
    // The third argument, false, makes the type "file", and the last argument is copied into
    // analysis_time as given.
    EXPECT_EQ(
        analysis_json(locked, "/t/f", false, "2026-12-15T08:01:02+00:00"),
        "{\"target\":\"/t/f\",\"type\":\"file\",\"status\":\"locked\","
        "\"analysis_time\":\"2026-12-15T08:01:02+00:00\",\"uninspected\":2,"
        "\"unseen\":{\"access_denied\":2,\"not_reached_in_time\":0,\"unreadable\":0,\"hidden\":false,\"sources\":[],"
        "\"other_machines\":false},\"held_on_server\":null,\"holders\":["
        "{\"pid\":4242,\"name\":\"editor\",\"exe\":\"/usr/bin/editor\",\"cmdline\":[\"editor\",\"--flag\",\"a b\"],"
        "\"start_time\":98765,\"source\":\"scan\",\"service\":\"demo.service, it's.service\","
        "\"services\":[{\"name\":\"demo.service\",\"user\":null,\"stop\":" +
            json_string(platform::stop_service_command(scanned.services[0])) +
            ",\"stop_by_shell\":null},{\"name\":\"it's.service\",\"user\":1000,\"stop\":" +
            json_string(platform::stop_service_command(scanned.services[1])) +
            ",\"stop_by_shell\":null}],\"holds\":["
            "{\"path\":\"/t/f\",\"how\":\"descriptor\",\"fd\":7,\"access\":\"read_write\"},"
            "{\"path\":\"/t/f\",\"how\":\"mapping\"},"
            "{\"path\":\"/t\",\"how\":\"working_directory\",\"access\":\"read\"}]},"
            "{\"pid\":17,\"name\":\"word.exe\",\"exe\":null,\"cmdline\":null,\"start_time\":null,"
            "\"source\":\"handle_tool\",\"service\":null,\"services\":[],\"holds\":[]}]}\n");

    EXPECT_EQ(analysis_json(answer(Verdict::access_denied), "/t", true, "T"),
              "{\"target\":\"/t\",\"type\":\"folder\",\"status\":\"access_denied\",\"analysis_time\":\"T\","
              "\"uninspected\":0,\"unseen\":{\"access_denied\":0,\"not_reached_in_time\":0,\"unreadable\":0,\"hidden\":"
              "false,\"sources\":[],\"other_machines\":false},\"held_on_server\":null,"
              "\"holders\":[]}\n");
    ProbeResult unverified = answer(Verdict::not_verified);
    // timed_out is written as not_reached_in_time, and uninspected counts it too, giving 3 here.
    unverified.unseen.timed_out = 3;
    unverified.unseen.hidden = true;
    EXPECT_EQ(
        analysis_json(unverified, "/t", false, "T"),
        "{\"target\":\"/t\",\"type\":\"file\",\"status\":\"not_verified\",\"analysis_time\":\"T\","
        "\"uninspected\":3,\"unseen\":{\"access_denied\":0,\"not_reached_in_time\":3,\"unreadable\":0,\"hidden\":true,"
        "\"sources\":[],\"other_machines\":false},\"held_on_server\":null,\"holders\":[]}\n");
}

// The result depends on the machine's zone, so only its shape is checked. It has 25 characters:
// dashes at 4 and 7, T at 10, colons at 13, 16 and 22, and a sign at 19 that starts the
// hours:minutes offset.
TEST(CheckJsonTest, AnalysisTimeIsIsoWithAnOffset) {
    const std::string t = iso_local_time(1'800'000'000);
    ASSERT_EQ(t.size(), 25u) << t;
    for (std::size_t i : {4u, 7u}) EXPECT_EQ(t[i], '-') << t;
    EXPECT_EQ(t[10], 'T') << t;
    for (std::size_t i : {13u, 16u, 22u}) EXPECT_EQ(t[i], ':') << t;
    EXPECT_TRUE(t[19] == '+' || t[19] == '-') << t;
}

}  // namespace
}  // namespace quorvel::cli
