// quorvel_bench [--million] [PROCESSES [FILES_PER_PROCESS [RUNS]]]
//
// On a generated load (bench/load.h, PROCESSES x FILES_PER_PROCESS, default
// 200 x 250; with --million also 100 x 10,000) times `quorvel-check` as a
// whole process beside its peers, each round running every command in turn
// so that the machine's drift falls on all of them alike:
//   a held file      quorvel-check FILE   the same over /proc   fuser FILE   the floor (floor.c)
//   a folder         quorvel-check FOLDER the same over /proc   lsof +D FOLDER
//   an idle file     quorvel-check IDLE   fuser IDLE
// "over /proc": with QUORVEL_PROC_SCAN=1, which turns the kernel scan off
// (as root the check otherwise asks the kernel, where it is built in).
// then counts the system calls (perf stat, or strace -c -f where perf cannot) and reads the peak memory of
// each (/usr/bin/time). Every ratio is the median of the
// ratios of each round, printed beside its goal.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "load.h"
#include "platform/processes.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double wall_ms = -1;
    double cpu_ms = -1;  // the program and the children it reaped
    long peak_kb = -1;   // the largest resident size (/usr/bin/time)
};

// Runs a program with its output thrown away; a Run of -1 when it could not
// run. Leading words NAME=VALUE are set in its environment.
Run run_quietly(std::vector<std::string> argv) {
    std::vector<std::string> settings;
    while (!argv.empty() && argv.front().find('=') != std::string::npos) {
        settings.push_back(argv.front());
        argv.erase(argv.begin());
    }
    std::vector<char*> env;
    for (auto& v : settings) env.push_back(v.data());
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    int status = 0;
    rusage u{};
    ::wait4(pid, &status, 0, &u);
    Run r;
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return r;
    r.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    r.cpu_ms = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    return r;
}

// What a program prints, or empty when it cannot run.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A fresh empty file for a counter's report, removed with this object;
// `path` is empty where none could be made.
struct ReportFile {
    std::string path;
    ReportFile() {
        char name[] = "/tmp/quorvel-bench-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) return;
        ::close(fd);
        path = name;
    }
    ~ReportFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
};

// System calls made by a program and all it starts, counted by the kernel's
// own tracepoint (perf stat -e raw_syscalls:sys_enter, children included),
// which hardly slows the program down; -1 where perf is missing or refused.
long count_system_calls_with_perf(const std::vector<std::string>& argv) {
    const ReportFile summary;
    if (summary.path.empty()) return -1;
    std::vector<std::string> counted = {"perf", "stat",       "-x,", "-e", "raw_syscalls:sys_enter",
                                        "-o",   summary.path, "--"};
    counted.insert(counted.end(), argv.begin(), argv.end());
    long calls = -1;
    if (run_quietly(counted).wall_ms >= 0) {
        std::ifstream in(summary.path);
        // "54774,,raw_syscalls:sys_enter,245736491,100.00,,"
        for (std::string line; std::getline(in, line);) {
            const auto comma = line.find(',');
            if (comma != std::string::npos && line.find(",raw_syscalls:sys_enter,") != std::string::npos &&
                line.find_first_not_of("0123456789") == comma && comma > 0)
                calls = std::atol(line.substr(0, comma).c_str());
        }
    }
    return calls;
}

// The same by strace (-f -c), where perf cannot count: -1 when strace is
// missing or its summary cannot be read, or -2 when the run took as long as
// the scan's bound: slowed down by strace, the scan stopped early, and its
// count would be no figure.
long count_system_calls_with_strace(const std::vector<std::string>& argv) {
    const ReportFile summary;
    if (summary.path.empty()) return -1;
    std::vector<std::string> traced = {"strace", "-f", "-c", "-o", summary.path};
    traced.insert(traced.end(), argv.begin(), argv.end());
    long calls = -1;
    const double wall_ms = run_quietly(traced).wall_ms;
    if (wall_ms >= 0.95 * std::chrono::duration<double, std::milli>(quorvel::platform::kScanBound).count()) {
        return -2;
    }
    if (wall_ms >= 0) {
        std::ifstream in(summary.path);
        std::string line;
        // The last line: "100.00  seconds  usecs/call  calls  errors  total".
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
            if (words.size() >= 5 && words.back() == "total") calls = std::atol(words[3].c_str());
        }
    }
    return calls;
}

// Every command's count by one counter: perf where it counts all of them,
// else strace. Returns the counter's name.
const char* count_system_calls(const std::vector<std::vector<std::string>>& commands, std::vector<long>& calls) {
    calls.clear();
    for (const auto& c : commands) calls.push_back(count_system_calls_with_perf(c));
    if (std::all_of(calls.begin(), calls.end(), [](long n) { return n > 0; })) return "perf";
    calls.clear();
    for (const auto& c : commands) calls.push_back(count_system_calls_with_strace(c));
    return "strace";
}

// The peak resident size of a program, in kB, as /usr/bin/time reads it
// (a process of its own, not a copy of this one); -1 where it cannot.
long peak_kb(const std::vector<std::string>& argv) {
    const ReportFile report;
    if (report.path.empty()) return -1;
    // Settings (NAME=VALUE) stay in front, for run_quietly to set.
    std::vector<std::string> timed;
    auto program = argv.begin();
    for (; program != argv.end() && program->find('=') != std::string::npos; ++program) timed.push_back(*program);
    for (const char* word : {"/usr/bin/time", "-f", "%M", "-o"}) timed.push_back(word);
    timed.push_back(report.path);
    timed.insert(timed.end(), program, argv.end());
    long kb = -1;
    // The figure is the last line: a program that exits with a status
    // other than 0 has a line about it first.
    if (run_quietly(timed).wall_ms >= 0) {
        std::ifstream in(report.path);
        for (std::string line; std::getline(in, line);) kb = std::atol(line.c_str());
    }
    return kb;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using Command = std::vector<std::string>;

// Each command `runs` times, all of them in turn in each round; the
// figures of every round, command by command.
std::vector<std::vector<Run>> measure(int runs, const std::vector<Command>& commands) {
    std::vector<std::vector<Run>> out(commands.size());
    for (const auto& c : commands) run_quietly(c);  // warm-up
    for (int i = 0; i < runs; ++i)
        for (std::size_t c = 0; c < commands.size(); ++c) out[c].push_back(run_quietly(commands[c]));
    // The peak of one more run each: wait4's figure for a child started
    // from this process also counts this process's own size.
    for (std::size_t c = 0; c < commands.size(); ++c) out[c][0].peak_kb = peak_kb(commands[c]);
    return out;
}

double median_of(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*field);
    return median(v);
}

// The median of the round-by-round ratios a/b of one figure.
double ratio(const std::vector<Run>& a, const std::vector<Run>& b, double Run::*field) {
    std::vector<double> v;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i].*field > 0 && b[i].*field > 0) v.push_back(a[i].*field / b[i].*field);
    return median(v);
}

void row(const char* what, const std::vector<Run>& r) {
    if (median_of(r, &Run::wall_ms) < 0) {
        std::printf("  %-26s did not run\n", what);
        return;
    }
    long peak = 0;
    for (const auto& x : r) peak = std::max(peak, x.peak_kb);
    std::printf("  %-26s %9.2f ms wall  %9.2f ms processor  %7ld kB peak\n", what, median_of(r, &Run::wall_ms),
                median_of(r, &Run::cpu_ms), peak);
}

void compare(const char* what, const std::vector<Run>& a, const std::vector<Run>& b, const char* wall_goal,
             const char* cpu_goal) {
    std::printf("  %-34s %5.2fx wall (goal %s)  %5.2fx processor (goal %s)\n", what, ratio(a, b, &Run::wall_ms),
                wall_goal, ratio(a, b, &Run::cpu_ms), cpu_goal);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

const std::string kProcOnly = "QUORVEL_PROC_SCAN=1";

bool bench_load(const quorvel::bench::LoadShape& shape, int runs, bool large, bool kernel) {
    std::printf("\nload: %d processes x %d open files (%ld descriptors); load average %s\n", shape.processes,
                shape.files_per_process, static_cast<long>(shape.processes) * shape.files_per_process,
                load_average().c_str());
    quorvel::bench::Load load(shape);
    const std::string file = load.target_file(), folder = load.target_folder(), idle = folder + "/idle.dat";
    std::ofstream(idle) << "idle";

    // The answers first: a benchmark of a wrong answer means nothing.
    const std::string holder = std::to_string(load.holder_pid()), worker = std::to_string(load.worker_pid());
    const auto lists = [](const std::string& text, const std::string& pid) {
        return text.find("\"pid\": " + pid) != std::string::npos || text.find("\"pid\":" + pid) != std::string::npos;
    };
    const std::string file_answer = output_of(std::string(QUORVEL_CHECK) + " --json '" + file + "' 2>&1");
    const std::string folder_answer = output_of(std::string(QUORVEL_CHECK) + " --json '" + folder + "' 2>&1");
    const std::string proc_file_answer = output_of(kProcOnly + " " + QUORVEL_CHECK + " --json '" + file + "' 2>&1");
    const std::string proc_folder_answer = output_of(kProcOnly + " " + QUORVEL_CHECK + " --json '" + folder + "' 2>&1");
    const std::string floor_answer = output_of(std::string(QUORVEL_FLOOR) + " '" + file + "'");
    const bool file_ok = lists(file_answer, holder) && lists(proc_file_answer, holder);
    const bool folder_ok = lists(folder_answer, holder) && lists(folder_answer, worker) &&
                           lists(proc_folder_answer, holder) && lists(proc_folder_answer, worker);
    const bool floor_ok = floor_answer.find(holder + "\n") != std::string::npos;
    std::printf("answers: file %s, folder %s, floor %s\n", file_ok ? "ok" : "WRONG", folder_ok ? "ok" : "WRONG",
                floor_ok ? "ok" : "WRONG");

    // The check as it runs (the kernel scan, where it is used) and over
    // /proc; lsof +D and the idle file only on the smaller load.
    const std::vector<Command> commands = {
        {QUORVEL_CHECK, file},   {"fuser", file},
        {QUORVEL_FLOOR, file},   {kProcOnly, QUORVEL_CHECK, file},
        {QUORVEL_CHECK, folder}, {kProcOnly, QUORVEL_CHECK, folder},
        {"lsof", "+D", folder},  {QUORVEL_CHECK, idle},
        {"fuser", idle},
    };
    const auto m = measure(runs, large ? std::vector<Command>(commands.begin(), commands.begin() + 6) : commands);
    std::printf("median of %d rounds, each command once a round in turn (peak: /usr/bin/time, one run):\n", runs);
    const char* way = kernel ? "(kernel)" : "(/proc)";
    row((std::string("quorvel-check FILE ") + way).c_str(), m[0]);
    row("quorvel-check FILE (/proc)", m[3]);
    row("fuser FILE", m[1]);
    row("floor FILE", m[2]);
    row((std::string("quorvel-check FOLDER ") + way).c_str(), m[4]);
    row("quorvel-check FOLDER (/proc)", m[5]);
    if (!large) {
        row("lsof +D FOLDER", m[6]);
        row("quorvel-check IDLE", m[7]);
        row("fuser IDLE", m[8]);
    }
    std::printf("ratios (median of the rounds):\n");
    if (kernel) {
        compare("held file: kernel scan / floor", m[0], m[2], large ? "<= 0.06" : "<= 0.20", "-");
        compare("held file: kernel scan / fuser", m[0], m[1], "-", "-");
        compare("folder: kernel scan / floor", m[4], m[2], large ? "<= 0.10" : "<= 0.25", "-");
    }
    compare("held file: /proc scan / fuser", m[3], m[1], large ? "<= 0.47" : "<= 0.40", "<= 0.75");
    compare("held file: floor / fuser", m[2], m[1], "-", "-");
    compare("held file: /proc scan / floor", m[3], m[2], "<= 1.10", "-");
    compare("folder: /proc scan / floor", m[5], m[2], "-", "-");
    if (!large) {
        compare("folder: /proc scan / lsof +D", m[5], m[6], "<= 0.10", "-");
        if (kernel) compare("folder: kernel scan / lsof +D", m[4], m[6], "-", "-");
        compare("idle file: quorvel-check / fuser", m[7], m[8], "<= 0.05", "-");
    }

    std::vector<long> calls;
    const char* counter = count_system_calls({{QUORVEL_CHECK, file}, {"fuser", file}, {QUORVEL_FLOOR, file}}, calls);
    const long check_calls = calls[0], fuser_calls = calls[1], floor_calls = calls[2];
    if (check_calls == -2) {
        std::printf("system calls: not counted (under strace the scan reached its bound and stopped early)\n");
    } else if (check_calls < 0 || fuser_calls <= 0) {
        std::printf("system calls: not counted (neither perf nor strace could count them)\n");
    } else {
        std::printf(
            "system calls on the held file (%s): quorvel-check %ld, fuser %ld, floor %ld; %.2fx fuser (goal <= "
            "1.0)\n",
            counter, check_calls, fuser_calls, floor_calls,
            static_cast<double>(check_calls) / static_cast<double>(fuser_calls));
    }
    std::printf("load average after: %s\n", load_average().c_str());
    return file_ok && folder_ok && floor_ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool million = false;
    if (argc > 1 && std::strcmp(argv[1], "--million") == 0) {
        million = true;
        --argc;
        ++argv;
    }
    quorvel::bench::LoadShape shape;
    int runs = 9;
    if (argc > 1) shape.processes = std::atoi(argv[1]);
    if (argc > 2) shape.files_per_process = std::atoi(argv[2]);
    if (argc > 3) runs = std::atoi(argv[3]);
    if (shape.processes < 2 || shape.files_per_process < 0 || runs < 1) {
        std::fprintf(stderr, "usage: %s [--million] [PROCESSES>=2 [FILES_PER_PROCESS [RUNS]]]\n", argv[0]);
        return 2;
    }
    // The kernel scan is used where it is built in and the bench runs as
    // root (on a kernel that refuses it, both rows are the /proc scan).
    const bool kernel =
        ::geteuid() == 0 &&
        output_of(std::string(QUORVEL_CHECK) + " --version").find("kernel scan: built in") != std::string::npos;
    std::printf("kernel scan: %s\n", kernel ? "built in, run as root: the check's rows marked (kernel) use it"
                                            : "not used (not built in, or not run as root)");
    bool ok = bench_load(shape, runs, false, kernel);
    if (million) {
        // A million descriptors: each process needs a limit above 10,000.
        const quorvel::bench::LoadShape big{100, 10000};
        const long limit = quorvel::bench::raise_open_file_limit(big.files_per_process + 64);
        if (limit < big.files_per_process + 64) {
            std::printf("\nthe million-descriptor load: refused, open files limited to %ld (raise ulimit -n)\n", limit);
        } else {
            try {
                ok = bench_load(big, std::max(3, runs / 3), true, kernel) && ok;
            } catch (const std::exception& e) {
                std::printf("\nthe million-descriptor load: refused by the machine: %s\n", e.what());
            }
        }
    }
    return ok ? 0 : 1;
}
