// quorvel_bench [PROCESSES [FILES_PER_PROCESS [RUNS]]]
//
// At two load sizes (bench/load.h: PROCESSES x FILES_PER_PROCESS/2, then
// PROCESSES x FILES_PER_PROCESS) times, median of RUNS runs each,
// `quorvel-check FILE` and `quorvel-check FOLDER` as whole processes (the
// probe and, as it finds them locked, discovery) against `fuser FILE` and
// `lsof +D FOLDER` on the same load, with the in-process analysis beside
// them; counts the system calls of quorvel-check and fuser (strace -c -f);
// and prints the ratios against the goals.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "load.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double cpu_ms(const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs `body` in this process; returns the processor time it took (all threads).
double own_cpu_ms(const std::function<void()>& body) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    body();
    ::getrusage(RUSAGE_SELF, &after);
    return cpu_ms(after) - cpu_ms(before);
}

struct Medians {
    double wall_ms;
    double cpu_ms;
};

// Times each body `runs` times and returns the medians of wall-clock time
// and of the processor time that each body reports. The bodies take turns
// within each round, so that a change in the machine's load (other work on
// a shared machine) falls on all of them alike.
std::vector<Medians> measure(int runs, const std::vector<std::function<double()>>& bodies) {
    std::vector<std::vector<double>> wall(bodies.size()), cpu(bodies.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t b = 0; b < bodies.size(); ++b) {
            const auto start = Clock::now();
            cpu[b].push_back(bodies[b]());
            wall[b].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<Medians> out;
    for (std::size_t b = 0; b < bodies.size(); ++b) out.push_back({median(wall[b]), median(cpu[b])});
    return out;
}

// Runs a program with its output thrown away; returns the processor time it
// took, or -1 when it could not run.
double run_quietly(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) != 127 ? cpu_ms(usage) : -1;
}

bool has_holder(const quorvel::ProbeResult& result, pid_t pid) {
    return std::any_of(result.holders.begin(), result.holders.end(), [&](const auto& r) { return r.pid == pid; });
}

// System calls made by a program and all it starts (strace -f -c), or -1
// when strace is missing or its summary cannot be read.
long count_system_calls(const std::vector<std::string>& argv) {
    char summary[] = "/tmp/quorvel-bench-strace-XXXXXX";
    const int fd = ::mkstemp(summary);
    if (fd < 0) return -1;
    ::close(fd);
    std::vector<std::string> traced = {"strace", "-f", "-c", "-o", summary};
    traced.insert(traced.end(), argv.begin(), argv.end());
    long calls = -1;
    if (run_quietly(traced) >= 0) {
        std::ifstream in(summary);
        std::string line;
        // The last line: "100.00  seconds  usecs/call  calls  errors  total".
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
            if (words.size() >= 5 && words.back() == "total") calls = std::atol(words[3].c_str());
        }
    }
    ::unlink(summary);
    return calls;
}

bool is_listed(const quorvel::ProbeResult& result, pid_t pid) { return has_holder(result, pid); }

// One load size: the answers first (a benchmark of a wrong answer means
// nothing), then the timings and the counts. False when an answer is wrong.
bool bench_load(const quorvel::bench::LoadShape& shape, int runs, const quorvel::AnalysisServices& services) {
    std::printf("\nload: %d processes x %d open files (holder and worker in the middle of the pid order)\n",
                shape.processes, shape.files_per_process);
    quorvel::bench::Load load(shape);
    const std::string file = load.target_file(), folder = load.target_folder();

    const auto file_result = quorvel::is_file_locked(services, file);
    const auto folder_result = quorvel::is_file_locked(services, folder);
    const bool file_ok = file_result.locked() && is_listed(file_result, load.holder_pid());
    const bool folder_ok = folder_result.locked() && is_listed(folder_result, load.holder_pid()) &&
                           is_listed(folder_result, load.worker_pid());
    std::printf("answers: file %s, folder %s\n", file_ok ? "ok" : "WRONG", folder_ok ? "ok" : "WRONG");

    const std::vector<Medians> m =
        measure(runs, {
                          [&] {
                              return run_quietly({QUORVEL_CHECK, file});
                          },
                          [&] {
                              return run_quietly({"fuser", file});
                          },
                          [&] {
                              return run_quietly({QUORVEL_CHECK, folder});
                          },
                          [&] {
                              return run_quietly({"lsof", "+D", folder});
                          },
                          [&] { return own_cpu_ms([&] { quorvel::is_file_locked(services, file); }); },
                          [&] { return own_cpu_ms([&] { quorvel::is_file_locked(services, folder); }); },
                      });
    const bool have_fuser = run_quietly({"fuser", "-V"}) >= 0;
    const bool have_lsof = run_quietly({"lsof", "-v"}) >= 0;
    const double descriptors = static_cast<double>(shape.processes) * shape.files_per_process;

    std::printf("median of %d runs, wall clock (processor time):\n", runs);
    const auto line = [&](const char* what, const Medians& x, const char* note) {
        std::printf("  %-28s %9.2f ms  (%8.2f ms)  %6.0f ns/descriptor%s\n", what, x.wall_ms, x.cpu_ms,
                    x.wall_ms * 1e6 / descriptors, note);
    };
    line("quorvel-check FILE", m[0], "");
    line("fuser FILE", m[1], have_fuser ? "" : "  fuser missing");
    line("quorvel-check FOLDER", m[2], "");
    line("lsof +D FOLDER", m[3], have_lsof ? "" : "  lsof missing");
    line("analysis of FILE, in process", m[4], "");
    line("analysis of FOLDER, in process", m[5], "");

    const long check_calls = count_system_calls({QUORVEL_CHECK, file});
    const long fuser_calls = have_fuser ? count_system_calls({"fuser", file}) : -1;
    if (check_calls >= 0) std::printf("system calls: quorvel-check FILE %ld", check_calls);
    if (fuser_calls > 0) std::printf(", fuser FILE %ld", fuser_calls);
    if (check_calls >= 0) std::printf("\n");
    if (check_calls < 0) std::printf("system calls: not counted (strace missing)\n");

    if (have_fuser)
        std::printf("ratio file / fuser:     %.2f wall (goal <= 0.6), %.2f processor\n", m[0].wall_ms / m[1].wall_ms,
                    m[0].cpu_ms / m[1].cpu_ms);
    if (check_calls >= 0 && fuser_calls > 0)
        std::printf("ratio file / fuser:     %.2f system calls (goal <= 1.2)\n",
                    static_cast<double>(check_calls) / static_cast<double>(fuser_calls));
    if (have_lsof)
        std::printf("ratio folder / lsof +D: %.2f wall (goal <= 0.25), %.2f processor\n", m[2].wall_ms / m[3].wall_ms,
                    m[2].cpu_ms / m[3].cpu_ms);
    return file_ok && folder_ok;
}

}  // namespace

int main(int argc, char** argv) {
    quorvel::bench::LoadShape shape;
    int runs = 7;
    if (argc > 1) shape.processes = std::atoi(argv[1]);
    if (argc > 2) shape.files_per_process = std::atoi(argv[2]);
    if (argc > 3) runs = std::atoi(argv[3]);
    if (shape.processes < 2 || shape.files_per_process < 0 || runs < 1) {
        std::fprintf(stderr, "usage: %s [PROCESSES>=2 [FILES_PER_PROCESS [RUNS]]]\n", argv[0]);
        return 2;
    }
    const quorvel::AnalysisServices services = quorvel::AnalysisServices::system();

    // The cost should grow in step with the descriptors: half the load, then all of it.
    quorvel::bench::LoadShape half = shape;
    half.files_per_process = shape.files_per_process / 2;
    bool ok = bench_load(half, runs, services);
    ok = bench_load(shape, runs, services) && ok;
    return ok ? 0 : 1;
}
