// quorvel-check as a user runs it: real files, a real holder, the exit
// status and the streams it writes; its JSON read back, and its waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "children.h"
#include "real_services.h"

extern char** environ;

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The environment of this process with PATH naming only an empty folder: the
// program finds no handle tool, whatever the machine has installed.
std::vector<std::string> environment_without_tools(const std::string& empty_folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + empty_folder);
    return env;
}

// A started quorvel-check whose output streams go to files.
class CheckRun {
public:
    // `input` is what standard input opens (a terminal's name, say).
    explicit CheckRun(const std::vector<std::string>& args, const std::string& cwd = "",
                      const std::string& input = "/dev/null") {
        std::vector<std::string> env = environment_without_tools(streams_.dir("no-tools"));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR | O_NOCTTY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> argv{const_cast<char*>(QUORVEL_CHECK_PROGRAM)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, QUORVEL_CHECK_PROGRAM, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start quorvel-check");
    }
    ~CheckRun() {
        if (!done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CheckRun(const CheckRun&) = delete;
    CheckRun& operator=(const CheckRun&) = delete;

    // True once the program has a close watch (an inotify descriptor).
    bool watching() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(e.path(), link_ec).string() == "anon_inode:inotify") return true;
        }
        return false;
    }

    // True while the program has not exited.
    bool running() {
        if (!done_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
        return !done_;
    }

    // Waits (with a deadline) for the exit and collects what it wrote.
    Outcome finish(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        if (!wait_until([&] { return !running(); }, deadline)) throw std::runtime_error("quorvel-check did not finish");
        Outcome outcome;
        outcome.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
        outcome.out = slurp(out_path());
        outcome.err = slurp(err_path());
        return outcome;
    }

private:
    std::string out_path() const { return streams_.path() + "/out"; }
    std::string err_path() const { return streams_.path() + "/err"; }

    TempDir streams_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

// Runs the program with `args` and waits (with a deadline) for its exit.
Outcome run_check(const std::vector<std::string>& args, const std::string& cwd = "") {
    return CheckRun(args, cwd).finish();
}

// A small strict JSON reader: enough to read the program's output back.
struct Json {
    using Object = std::map<std::string, Json>;
    using Array = std::vector<Json>;
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> value;

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
    const std::string& str() const { return std::get<std::string>(value); }
    double num() const { return std::get<double>(value); }
    const Array& arr() const { return *std::get<std::shared_ptr<Array>>(value); }
    const Object& obj() const { return *std::get<std::shared_ptr<Object>>(value); }
    const Json& operator[](const std::string& key) const {
        const auto it = obj().find(key);
        if (it == obj().end()) throw std::runtime_error("no member " + key);
        return it->second;
    }
    bool has(const std::string& key) const { return obj().count(key) != 0; }

    // Parses all of `text` (one value, white space around it allowed).
    static Json parse(const std::string& text) {
        std::size_t i = 0;
        Json v = read(text, i);
        skip(text, i);
        if (i != text.size()) throw std::runtime_error("text after the value");
        return v;
    }

private:
    static void skip(const std::string& t, std::size_t& i) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
    }
    static void expect(const std::string& t, std::size_t& i, const std::string& word) {
        if (t.compare(i, word.size(), word) != 0) throw std::runtime_error("expected " + word);
        i += word.size();
    }
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    static std::string read_string(const std::string& t, std::size_t& i) {
        expect(t, i, "\"");
        std::string out;
        for (;;) {
            if (i >= t.size()) throw std::runtime_error("unterminated string");
            const unsigned char c = static_cast<unsigned char>(t[i++]);
            if (c == '"') return out;
            if (c < 0x20) throw std::runtime_error("raw control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i >= t.size()) throw std::runtime_error("unterminated escape");
            const char e = t[i++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (i + 4 > t.size()) throw std::runtime_error("short \\u escape");
                    const unsigned cp = static_cast<unsigned>(std::stoul(t.substr(i, 4), nullptr, 16));
                    i += 4;
                    if (cp >= 0xD800 && cp <= 0xDFFF) throw std::runtime_error("surrogate escape");
                    put_utf8(out, cp);
                    break;
                }
                default: throw std::runtime_error("bad escape");
            }
        }
    }
    static Json read(const std::string& t, std::size_t& i) {
        skip(t, i);
        if (i >= t.size()) throw std::runtime_error("value expected");
        Json v;
        const char c = t[i];
        if (c == '{') {
            auto obj = std::make_shared<Object>();
            ++i;
            skip(t, i);
            if (t[i] == '}') ++i;
            else
                for (;;) {
                    skip(t, i);
                    const std::string key = read_string(t, i);
                    skip(t, i);
                    expect(t, i, ":");
                    (*obj)[key] = read(t, i);
                    skip(t, i);
                    if (t[i] == ',') ++i;
                    else {
                        expect(t, i, "}");
                        break;
                    }
                }
            v.value = obj;
        } else if (c == '[') {
            auto arr = std::make_shared<Array>();
            ++i;
            skip(t, i);
            if (t[i] == ']') ++i;
            else
                for (;;) {
                    arr->push_back(read(t, i));
                    skip(t, i);
                    if (t[i] == ',') ++i;
                    else {
                        expect(t, i, "]");
                        break;
                    }
                }
            v.value = arr;
        } else if (c == '"') {
            v.value = read_string(t, i);
        } else if (c == 't') {
            expect(t, i, "true");
            v.value = true;
        } else if (c == 'f') {
            expect(t, i, "false");
            v.value = false;
        } else if (c == 'n') {
            expect(t, i, "null");
        } else {
            std::size_t used = 0;
            v.value = std::stod(t.substr(i), &used);
            i += used;
        }
        return v;
    }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CheckProgramTest, LockedFileExitsOneAndNamesItsHolder) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--hold", file});
    const Outcome o = run_check({file});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(o.out.rfind(std::string(80, '=') + "\nQUORVEL ANALYSIS REPORT\n", 0), 0u) << o.out;
    EXPECT_TRUE(contains(o.out, "Target: " + file + "\nType: File\nStatus: LOCKED ❌\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "LOCKING PROCESSES DETECTED:\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "    PID: " + std::to_string(holder.pid()) + "\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "    Executable: " + holder_program() + "\n")) << o.out;
    EXPECT_EQ(o.err, "");
}

TEST(CheckProgramTest, IdleFileAndFolderExitZero) {
    TempDir dir;
    const std::string file = dir.file("idle.txt");
    const std::string folder = dir.dir("idle folder");
    // A file the test owns is settled by the kernel's lease; a folder has no
    // such witness and is only as clean as the processes we could inspect.
    const struct {
        std::string path, type;
        int status;
    } cases[] = {{file, "File", 0}, {folder, "Folder", unwitnessed_unlocked_status()}};
    for (const auto& c : cases) {
        const Outcome o = run_check({c.path});
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        if (c.status == 4) {
            // Some process hides its files even from us: not verified.
            EXPECT_TRUE(contains(o.out, "Target: " + c.path + "\nType: " + c.type + "\nStatus: NOT VERIFIED ❔\n"))
                << o.out;
            continue;
        }
        EXPECT_TRUE(contains(o.out, "Target: " + c.path + "\nType: " + c.type + "\nStatus: UNLOCKED ✅\n")) << o.out;
        EXPECT_TRUE(contains(o.out, "The file/folder is accessible and not locked by any process.\n")) << o.out;
    }
}

TEST(CheckProgramTest, RelativePathIsReportedAbsolute) {
    TempDir dir;
    const std::string file = dir.file("rel.txt");
    dir.dir("sub");
    const Outcome o = run_check({"./sub/../rel.txt"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "Target: " + file + "\n")) << o.out;
}

TEST(CheckProgramTest, BadInvocationsExitTwoWithTheReasonOnStandardError) {
    TempDir dir;
    const std::string file = dir.file("idle.txt");
    const std::string invalid = "Please select a valid file or folder to analyze.\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dir.path() + "/missing.txt"}, invalid},
        {{""}, invalid},
        {{"--wait=1", dir.path() + "/missing.txt"}, invalid},
        {{"--json", "--", "-missing"}, invalid},
        {{}, "quorvel-check: missing PATH (try --help)\n"},
        {{"a", "b"}, "quorvel-check: one PATH only; unexpected 'b' (try --help)\n"},
        {{"--frobnicate", file}, "quorvel-check: unknown option '--frobnicate' (try --help)\n"},
        {{"--wait=soon", file}, "quorvel-check: --wait needs a number of seconds, not 'soon' (try --help)\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = run_check(c.args);
        EXPECT_EQ(o.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(CheckProgramTest, HelpAndVersionGoToStandardOutput) {
    const Outcome help = run_check({"--json", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: quorvel-check [--json] [--wait[=SECONDS]] [--] PATH\n", 0), 0u) << help.out;
    EXPECT_TRUE(contains(help.out, "  3  access denied")) << help.out;
    EXPECT_EQ(help.err, "");
    const Outcome version = run_check({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quorvel-check ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << version.out;
}

TEST(CheckProgramTest, APathBeginningWithADashFollowsTheEndOfOptions) {
    TempDir dir;
    const std::string file = dir.file("-idle");
    const Outcome o = run_check({"--json", "--", "-idle"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(Json::parse(o.out)["target"].str(), file);
}

// The parts of a JSON holder the tests look at.
const Json* holder_in(const Json& report, pid_t pid) {
    for (const Json& h : report["holders"].arr())
        if (static_cast<pid_t>(h["pid"].num()) == pid) return &h;
    return nullptr;
}

std::vector<std::string> strings(const Json& array) {
    std::vector<std::string> out;
    for (const Json& v : array.arr()) out.push_back(v.str());
    return out;
}

// Whether discovery on this build records what each holder has (the scan
// fills `holds`); the hold checks below need it and say so when skipped.
// Each row: the holder's arguments, the target, its type and the hold that
// the holder's record must show.
struct JsonCase {
    const char* label;
    std::function<std::vector<std::string>(const TempDir&)> holder_args;
    std::function<std::string(const TempDir&)> target;
    std::string type;
    std::string how;
    std::function<std::string(const TempDir&)> hold_path;
};

TEST(CheckProgramTest, JsonNamesEachHolderAndWhatItHas) {
    const JsonCase cases[] = {
        {"held file",
         [](const TempDir& d) {
             return std::vector<std::string>{"--hold", d.path() + "/t.txt"};
         },
         [](const TempDir& d) { return d.path() + "/t.txt"; }, "file", "descriptor",
         [](const TempDir& d) { return d.path() + "/t.txt"; }},
        {"folder with a working-directory holder",
         [](const TempDir& d) {
             return std::vector<std::string>{"--cwd", d.path() + "/work"};
         },
         [](const TempDir& d) { return d.path() + "/work"; }, "folder", "working_directory",
         [](const TempDir& d) { return d.path() + "/work"; }},
        {"mapping holder",
         [](const TempDir& d) {
             return std::vector<std::string>{"--map", d.path() + "/t.txt"};
         },
         [](const TempDir& d) { return d.path() + "/t.txt"; }, "file", "mapping",
         [](const TempDir& d) { return d.path() + "/t.txt"; }},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.file("t.txt");
        dir.dir("work");
        const std::vector<std::string> args = c.holder_args(dir);
        Child holder(args);
        const Outcome o = run_check({"--json", c.target(dir)});
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        const Json report = Json::parse(o.out);
        EXPECT_EQ(report["target"].str(), c.target(dir));
        EXPECT_EQ(report["type"].str(), c.type);
        EXPECT_EQ(report["status"].str(), "locked");
        const std::string& when = report["analysis_time"].str();
        EXPECT_EQ(when.size(), 25u) << when;
        EXPECT_EQ(when[10], 'T') << when;
        EXPECT_EQ(report["uninspected"].num(), report["unseen"]["access_denied"].num() +
                                                   report["unseen"]["not_reached_in_time"].num() +
                                                   report["unseen"]["unreadable"].num())
            << o.out;
        const Json* h = holder_in(report, holder.pid());
        ASSERT_NE(h, nullptr) << o.out;
        EXPECT_EQ((*h)["name"].str(), "quorvel_test_holder");
        EXPECT_EQ((*h)["exe"].str(), std::filesystem::canonical(holder_program()).string());
        std::vector<std::string> argv{holder_program()};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(strings((*h)["cmdline"]), argv);
        EXPECT_GT((*h)["start_time"].num(), 0);
        EXPECT_EQ((*h)["source"].str(), "scan");
        bool found = false;
        for (const Json& hold : (*h)["holds"].arr())
            if (hold["how"].str() == c.how && hold["path"].str() == c.hold_path(dir)) {
                found = true;
                EXPECT_EQ(hold.has("fd"), c.how == "descriptor") << o.out;
            }
        EXPECT_TRUE(found) << o.out;
    }
}

TEST(CheckProgramTest, JsonStaysValidForNamesWithInvalidUtf8AndControlCharacters) {
    TempDir dir;
    // The holder started through a link whose name has an invalid byte and
    // an escape character: that name is its process name and its argv[0].
    const std::string link = dir.path() +
                             "/h\xff\x1b"
                             "b";
    std::filesystem::create_symlink(holder_program(), link);
    const std::string file = dir.file("t\xc3\x28\n\x01.txt");
    Child holder({"--label", "x\xe2\x82\n\x7f", "--hold", file}, link);
    const Outcome o = run_check({"--json", file});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    ASSERT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
    const Json report = Json::parse(o.out);
    EXPECT_EQ(report["target"].str(), dir.path() + "/t\xEF\xBF\xBD(\n\x01.txt");
    const Json* h = holder_in(report, holder.pid());
    ASSERT_NE(h, nullptr) << o.out;
    EXPECT_EQ((*h)["name"].str(),
              "h\xEF\xBF\xBD\x1b"
              "b");
    const std::vector<std::string> argv = strings((*h)["cmdline"]);
    ASSERT_EQ(argv.size(), 5u) << o.out;
    EXPECT_EQ(argv[0], dir.path() +
                           "/h\xEF\xBF\xBD\x1b"
                           "b");
    EXPECT_EQ(argv[2], "x\xEF\xBF\xBD\xEF\xBF\xBD\n\x7f");

    // A second, independent reader: Python's strict json on the raw bytes.
    if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
    const std::string saved = dir.path() + "/report.json";
    std::ofstream(saved, std::ios::binary) << o.out;
    const std::string command =
        "python3 -c 'import json,sys; json.loads(open(sys.argv[1],\"rb\").read().decode(\"utf-8\"))' '" + saved + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << o.out;
}

// A pseudo-terminal with `typed` already typed on it.
class TypedTerminal {
public:
    explicit TypedTerminal(const std::string& typed) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        name_ = ::ptsname(master_);
        // Opened here too, so that what is typed waits for the program.
        slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0 || ::write(master_, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            throw std::runtime_error("cannot type on the pseudo-terminal");
    }
    ~TypedTerminal() {
        ::close(slave_);
        ::close(master_);
    }
    TypedTerminal(const TypedTerminal&) = delete;
    TypedTerminal& operator=(const TypedTerminal&) = delete;
    const std::string& name() const { return name_; }

private:
    int master_ = -1, slave_ = -1;
    std::string name_;
};

// --release=end on a real holder: refused without --yes and without a
// terminal, "n" on a terminal ends nothing, --yes ends it and exits 0.
TEST(CheckProgramTest, ReleaseEndsARealHolderOnlyWhenTold) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--hold", file});

    Outcome o = run_check({"--release=end", file});
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_EQ(o.err, "Refusing to release without --yes: standard input is not a terminal.\n");
    EXPECT_FALSE(holder.exited());

    TypedTerminal terminal("n\n");
    o = CheckRun({"--release=end", file}, "", terminal.name()).finish();
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "(PID: " + std::to_string(holder.pid()) + ")\nProceed? [y/N] Nothing was ended.\n"))
        << o.out;
    EXPECT_FALSE(holder.exited());

    o = run_check({"--release=end", "--yes", file});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out.rfind("Ended ", 0), 0u) << o.out;
    EXPECT_TRUE(contains(o.out, " (PID: " + std::to_string(holder.pid()) + ")\n\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "Status: UNLOCKED")) << o.out;
    EXPECT_TRUE(holder.wait_exit(10s));
}

TEST(CheckProgramTest, WaitEndsWhenTheHolderLetsGo) {
    TempDir dir;
    const std::string file = dir.file("busy.txt");
    auto holder = std::make_unique<Child>(std::vector<std::string>{"--hold", file});
    CheckRun check({"--wait", "--json", file});
    // The check has found the file held once it watches for its closes.
    ASSERT_TRUE(wait_until([&] { return check.watching() || !check.running(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(check.running()) << check.finish().out;
    const auto released = std::chrono::steady_clock::now();
    holder.reset();
    const Outcome o = check.finish(std::chrono::seconds(30));
    const auto waited = std::chrono::steady_clock::now() - released;
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(Json::parse(o.out)["status"].str(), "unlocked") << o.out;
    // A re-check at least once a second: well within a generous bound.
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(CheckProgramTest, WaitWithALimitOnAHolderThatStaysExitsOne) {
    TempDir dir;
    const std::string file = dir.file("busy.txt");
    Child holder({"--hold", file});
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = run_check({"--wait=1", file});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "Status: LOCKED ❌\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "    PID: " + std::to_string(holder.pid()) + "\n")) << o.out;
}

}  // namespace
}  // namespace quorvel::testing
