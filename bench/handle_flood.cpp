// quorvel_handle_flood [MEGABYTES]
//
// A stand-in handle tool on PATH writes MEGABYTES (default 60) of the tool's
// usual lines, one holder line per megabyte, and exits 0. Times the whole
// handle-tool query and prints its peak memory; the goals are the whole
// query within 10.5 s and a peak under 64 MiB (the output is parsed as it
// arrives; the 64 MiB output bound stays as it is).
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "analysis/handle_tool.h"

int main(int argc, char** argv) {
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 60;
    char dir_template[] = "/tmp/quorvel-flood-XXXXXX";
    const char* dir = ::mkdtemp(dir_template);
    if (!dir) return 2;
    const std::string block = std::string(dir) + "/block", tool = std::string(dir) + "/handle.exe";
    {
        std::string text = "editor.exe pid:4242 type: File 1A4: /data/report.txt\r\n";
        const std::string filler = "  1A4: File  (RW-)   C:\\Users\\someone\\AppData\\Local\\Cache\\entry.dat\r\n";
        while (text.size() + filler.size() <= 1000000) text += filler;
        std::ofstream(block, std::ios::binary) << text;
        std::ofstream(tool) << "#!/bin/sh\ni=0\nwhile [ $i -lt " << megabytes << " ]; do /bin/cat " << block
                            << "; i=$((i+1)); done\nexit 0\n";
        ::chmod(tool.c_str(), 0755);
    }
    ::setenv("PATH", dir, 1);

    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const auto records = quorvel::find_processes_with_handle(*quorvel::platform::system_program_runner(),
                                                             "/data/report.txt", quorvel::kHandleTimeout);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const double cpu =
        (after.ru_utime.tv_sec - before.ru_utime.tv_sec) + (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
        (after.ru_stime.tv_sec - before.ru_stime.tv_sec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;

    std::printf("handle-tool flood: %d MB, %zu record(s)\n", megabytes, records.size());
    std::printf("  whole query: %.2f s wall (goal <= 10.5 s), %.2f s processor in this process\n", seconds, cpu);
    std::printf("  peak memory: %.1f MiB (goal < 64 MiB)\n", after.ru_maxrss / 1024.0);
    std::remove(tool.c_str());
    std::remove(block.c_str());
    ::rmdir(dir);
    return records.size() == 1 && seconds <= 10.5 && after.ru_maxrss < 64 * 1024 ? 0 : 1;
}
