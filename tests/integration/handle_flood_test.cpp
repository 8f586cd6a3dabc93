// A handle tool that floods: 60 MB of output ending with exit 0 is parsed as
// it arrives, so the query's memory stays far below the output's size. The
// time goal lives in bench/handle_flood.cpp.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "analysis/handle_tool.h"
#include "tool_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(HandleFloodTest, SixtyMegabytesOfOutputAreParsedInLittleMemory) {
    testing::ToolDir tools;
    // One megabyte of the tool's usual lines with one holder line in it, the
    // same holders in every megabyte.
    {
        std::ofstream block(tools.scratch() + "/block", std::ios::binary);
        std::string text = "editor.exe pid:4242 type: File 1A4: /data/report.txt\r\n";
        const std::string filler = "  1A4: File  (RW-)   C:\\Users\\someone\\AppData\\Local\\Cache\\entry.dat\r\n";
        while (text.size() + filler.size() <= 1000000) text += filler;
        block << text;
    }
    tools.install("handle.exe",
                  "i=0\nwhile [ $i -lt 60 ]; do cat " + tools.scratch() + "/block; i=$((i+1)); done\nexit 0\n");

    // The query runs in a child of its own, so that its peak is measured
    // alone.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const auto records = find_processes_with_handle(*platform::system_program_runner(), "/t", 60s);
        ::_exit(records.size() == 1 && records[0].pid == 4242 && records[0].name == "type:" ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the query did not return the one holder";
    const long peak_kib = usage.ru_maxrss;
    std::printf("peak memory of the query: %ld KiB\n", peak_kib);
    EXPECT_LT(peak_kib, 64 * 1024) << "peak " << peak_kib << " KiB";
}

}  // namespace
}  // namespace quorvel
