// quorvel_bench [PROCESSES [FILES_PER_PROCESS [RUNS]]]
//
// Starts a load (bench/load.h), then times, median of RUNS runs each, the
// real analysis of the held file and of the target folder (the probe and, as
// it finds them locked, discovery) against `fuser FILE` and `lsof +D FOLDER`
// on the same load, and prints the ratios.
#include <fcntl.h>
#include <spawn.h>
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

// Times each body `runs` times and returns the medians. The bodies take
// turns within each round, so that a change in the machine's load (other
// work on a shared machine) falls on all of them alike.
std::vector<double> median_ms(int runs, const std::vector<std::function<void()>>& bodies) {
    std::vector<std::vector<double>> times(bodies.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t b = 0; b < bodies.size(); ++b) {
            const auto start = Clock::now();
            bodies[b]();
            times[b].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::vector<double> medians;
    for (auto& t : times) {
        std::sort(t.begin(), t.end());
        medians.push_back(t[t.size() / 2]);
    }
    return medians;
}

// Runs a program with its output thrown away; false when it cannot start.
bool run_quietly(const std::vector<std::string>& argv) {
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
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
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

    const std::vector<double> ms = median_ms(runs, {
        [&] { quorvel::is_file_locked(services, load.target_file()); },
        [&] { run_quietly({"fuser", load.target_file()}); },
        [&] { quorvel::is_file_locked(services, load.target_folder()); },
        [&] { run_quietly({"lsof", "+D", load.target_folder()}); },
        [&] { quorvel::find_processes_using_file(services, load.target_file()); },
        [&] { quorvel::find_processes_using_file(services, load.target_folder()); },
    });
    const double file_ms = ms[0], fuser_ms = ms[1], folder_ms = ms[2], lsof_ms = ms[3];
    const bool have_fuser = run_quietly({"fuser", "-V"});
    const bool have_lsof = run_quietly({"lsof", "-v"});

    std::printf("median of %d runs:\n", runs);
    std::printf("  held file analysis   %9.2f ms\n", file_ms);
    std::printf("  fuser FILE           %9.2f ms%s\n", fuser_ms, have_fuser ? "" : "  (fuser missing)");
    std::printf("  folder analysis      %9.2f ms\n", folder_ms);
    std::printf("  lsof +D FOLDER       %9.2f ms%s\n", lsof_ms, have_lsof ? "" : "  (lsof missing)");
    std::printf("of which discovery alone: file %.2f ms, folder %.2f ms\n", ms[4], ms[5]);
    if (have_fuser) std::printf("ratio file analysis / fuser:     %.2f (goal <= 1.0)\n", file_ms / fuser_ms);
    if (have_lsof) std::printf("ratio folder analysis / lsof +D: %.2f (goal <= 0.3)\n", folder_ms / lsof_ms);
    return file_ok && folder_ok ? 0 : 1;
}
