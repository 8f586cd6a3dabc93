// quorvel_bench [PROCESSES [FILES_PER_PROCESS [RUNS]]]
//
// Starts a load (bench/load.h), then times, median of RUNS runs each, the
// real analysis of the held file and of the target folder (the probe and, as
// it finds them locked, discovery) against `fuser FILE` and `lsof +D FOLDER`
// on the same load, and prints the ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
    if (!result.holders) return false;
    return std::any_of(result.holders->begin(), result.holders->end(), [&](const auto& r) { return r.pid == pid; });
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

    quorvel::AnalysisServices services;
    services.kernel32 = quorvel::platform::bind_kernel32();
    services.processes = quorvel::platform::system_process_facility();
    services.runner = quorvel::platform::system_program_runner();

    std::printf("load: %d processes x %d open files (holder and worker in the middle of the pid order)\n",
                shape.processes, shape.files_per_process);
    quorvel::bench::Load load(shape);

    // The answers first: a benchmark of a wrong answer means nothing.
    const auto file_result = quorvel::is_file_locked(services, load.target_file());
    const auto folder_result = quorvel::is_file_locked(services, load.target_folder());
    const bool file_ok = file_result.is_locked && has_holder(file_result, load.holder_pid());
    const bool folder_ok = folder_result.is_locked && has_holder(folder_result, load.holder_pid()) &&
                           has_holder(folder_result, load.worker_pid());
    std::printf("answers: file %s, folder %s\n", file_ok ? "ok" : "WRONG", folder_ok ? "ok" : "WRONG");

    const std::vector<Medians> m = measure(
        runs,
        {
            [&] { return own_cpu_ms([&] { quorvel::is_file_locked(services, load.target_file()); }); },
            [&] {
                return run_quietly({"fuser", load.target_file()});
            },
            [&] { return own_cpu_ms([&] { quorvel::is_file_locked(services, load.target_folder()); }); },
            [&] {
                return run_quietly({"lsof", "+D", load.target_folder()});
            },
            [&] { return own_cpu_ms([&] { quorvel::find_processes_using_file(services, load.target_file()); }); },
            [&] { return own_cpu_ms([&] { quorvel::find_processes_using_file(services, load.target_folder()); }); },
        });
    const bool have_fuser = run_quietly({"fuser", "-V"}) >= 0;
    const bool have_lsof = run_quietly({"lsof", "-v"}) >= 0;

    std::printf("median of %d runs, wall clock (processor time):\n", runs);
    const auto line = [](const char* what, const Medians& x, const char* note) {
        std::printf("  %-22s %9.2f ms  (%8.2f ms)%s\n", what, x.wall_ms, x.cpu_ms, note);
    };
    line("held file analysis", m[0], "");
    line("fuser FILE", m[1], have_fuser ? "" : "  fuser missing");
    line("folder analysis", m[2], "");
    line("lsof +D FOLDER", m[3], have_lsof ? "" : "  lsof missing");
    line("discovery, file", m[4], "  (part of the analysis)");
    line("discovery, folder", m[5], "  (part of the analysis)");
    if (have_fuser)
        std::printf("ratio file analysis / fuser:     %.2f wall, %.2f processor (goal <= 1.0)\n",
                    m[0].wall_ms / m[1].wall_ms, m[0].cpu_ms / m[1].cpu_ms);
    if (have_lsof)
        std::printf("ratio folder analysis / lsof +D: %.2f wall, %.2f processor (goal <= 0.3)\n",
                    m[2].wall_ms / m[3].wall_ms, m[2].cpu_ms / m[3].cpu_ms);
    return file_ok && folder_ok ? 0 : 1;
}
