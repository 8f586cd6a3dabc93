// quorvel-check.exe started with the very command line cmd gives it when it
// completes a folder in quotes: `"C:\dir one\"`, which the argument rules
// turn into `C:\dir one"`.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "temp_dir.h"
#include "win_children.h"

namespace quorvel {
namespace {

std::wstring check_program() {
    // Built one folder above the tests.
    std::wstring tests = testing::holder_program();
    tests = tests.substr(0, tests.find_last_of(L'\\'));
    return tests.substr(0, tests.find_last_of(L'\\') + 1) + L"quorvel-check.exe";
}

struct CheckRun {
    DWORD exit_code = 999;
    std::string output;  // standard output and standard error together
};

// Starts quorvel-check with `arguments` written after its quoted name,
// exactly as given, and collects what it prints.
CheckRun run_with_command_line(const std::wstring& arguments) {
    CheckRun run;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &sa, 0)) return run;
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = L"\"" + check_program() + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    ::CloseHandle(write);
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
        if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(pi.hProcess, &run.exit_code);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::CloseHandle(read);
    return run;
}

TEST(WindowsCheckArguments, AQuotedFolderEndingInABackslashIsThatFolder) {
    testing::TempDir tmp;
    const std::string folder = tmp.path() + "\\dir one";
    ASSERT_TRUE(::CreateDirectoryW(testing::widen(folder).c_str(), nullptr));
    const std::wstring wide = testing::widen(folder);
    for (const std::wstring& args : {L"\"" + wide + L"\\\"", L"--json \"" + wide + L"\\\""}) {
        SCOPED_TRACE(testing::narrow(args));
        const CheckRun r = run_with_command_line(args);
        EXPECT_NE(r.exit_code, 2u) << r.output;
        EXPECT_EQ(r.output.find("valid file or folder"), std::string::npos) << r.output;
        const bool json = args.rfind(L"--json", 0) == 0;
        // The folder as meant, its trailing backslash included.
        std::string target = folder + "\\";
        if (json) {
            std::string escaped;
            for (char c : target) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
            EXPECT_NE(r.output.find("\"target\":\"" + escaped + "\""), std::string::npos) << r.output;
        } else {
            EXPECT_NE(r.output.find("Target: " + target + "\nType: Folder\n"), std::string::npos) << r.output;
        }
    }
    ::RemoveDirectoryW(wide.c_str());
}

TEST(WindowsCheckArguments, OnlyAnUnclosedEscapedQuoteAtTheEndIsReadAsABackslash) {
    testing::TempDir tmp;
    const std::string folder = tmp.path() + "\\dir one";
    ASSERT_TRUE(::CreateDirectoryW(testing::widen(folder).c_str(), nullptr));
    const std::wstring wide = testing::widen(folder);
    // The quote closed after the escaped one: the user wrote a quote into
    // the name, which names nothing.
    for (const std::wstring& args : {L"\"" + wide + L"\\\"\"", L"\"" + wide + L"\\\"x\""}) {
        SCOPED_TRACE(testing::narrow(args));
        const CheckRun r = run_with_command_line(args);
        EXPECT_EQ(r.exit_code, 2u) << r.output;
        EXPECT_NE(r.output.find("Please select a valid file or folder to analyze."), std::string::npos) << r.output;
    }
    ::RemoveDirectoryW(wide.c_str());
}

}  // namespace
}  // namespace quorvel
