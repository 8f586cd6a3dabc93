// quorvel-check.exe on Windows: the report goes out byte for byte and a
// path that the ANSI code page cannot spell still arrives.
#include <gtest/gtest.h>

#include "platform/runner.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

std::string check_program() {
    // Built one folder above the tests.
    std::string tests = testing::narrow(testing::holder_program());
    tests = tests.substr(0, tests.find_last_of('\\'));
    return tests.substr(0, tests.find_last_of('\\') + 1) + "quorvel-check.exe";
}

TEST(WindowsCheckProgram, ReportsAHeldFileWithItsHolderInLineFeedLines) {
    testing::TempDir tmp;
    const std::string file = tmp.file("held.txt");
    testing::Child holder({L"--hold", testing::widen(file)});
    const platform::RunResult r = platform::system_program_runner()->run(check_program(), {file}, 60s);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.output.find("Target: " + file + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Status: LOCKED \xe2\x9d\x8c\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("    PID: " + std::to_string(holder.pid()) + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\r'), std::string::npos);
}

TEST(WindowsCheckProgram, NonAsciiPathArrivesWhole) {
    testing::TempDir tmp;
    // "Ünïcode 日本 🔍.txt": no ANSI code page spells all of it.
    const std::string file = tmp.path() +
                             "\\\xc3\x9cn\xc3\xaf"
                             "code \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x8d.txt";
    const HANDLE h = ::CreateFileW(testing::widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
    const platform::RunResult r = platform::system_program_runner()->run(check_program(), {file}, 60s);
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_NE(r.output.find("Target: " + file + "\nType: File\nStatus: UNLOCKED \xe2\x9c\x85\n"), std::string::npos)
        << r.output;
    ::DeleteFileW(testing::widen(file).c_str());
}

}  // namespace
}  // namespace quorvel
