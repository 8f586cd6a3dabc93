// quorvel-check.exe on Windows: the report goes out byte for byte to a file
// or a pipe and as characters to a console, and a path that the ANSI code
// page cannot spell still arrives.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/runner.h"
#include "temp_dir.h"
#include "win_children.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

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

// --release=close: the holder's handle is closed, the holder keeps running,
// and the check says so and exits 0.
TEST(WindowsCheckProgram, ReleaseCloseFreesTheFileAndLeavesItsHolderRunning) {
    testing::TempDir tmp;
    const std::string file = tmp.file("held.txt");
    testing::Child holder({L"--hold", testing::widen(file)});
    const platform::RunResult r =
        platform::system_program_runner()->run(check_program(), {"--release=close", "--yes", file}, 60s);
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("Closed handle 0x", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(" of quorvel_win_holder.exe (PID: " + std::to_string(holder.pid()) + "): " + file + "\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Status: UNLOCKED"), std::string::npos) << r.output;
    EXPECT_FALSE(holder.exited());
}

// --release=end: refused without --yes when standard input is no console;
// with it the holder is ended and the check exits 0.
TEST(WindowsCheckProgram, ReleaseEndEndsTheHolderOnlyWithYes) {
    testing::TempDir tmp;
    const std::string file = tmp.file("held.txt");
    testing::Child holder({L"--hold", testing::widen(file)});
    const auto runner = platform::system_program_runner();
    platform::RunResult r = runner->run(check_program(), {"--release=end", file}, 60s);
    EXPECT_EQ(r.exit_status, 2) << r.output;
    // With --json the refusal is the one object on standard output.
    r = runner->run(check_program(), {"--json", "--release=end", file}, 60s);
    EXPECT_EQ(r.exit_status, 2) << r.output;
    EXPECT_EQ(r.output.rfind("{\"error\":\"Refusing to release without --yes: standard input is not a terminal.\",", 0),
              0u)
        << r.output;
    EXPECT_FALSE(holder.exited());
    r = runner->run(check_program(), {"--release=end", "--yes", file}, 60s);
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("Ended quorvel_win_holder.exe (PID: " + std::to_string(holder.pid()) + ")\n", 0), 0u)
        << r.output;
    EXPECT_TRUE(holder.wait_exit(10s));
}

// A console for this process: the one it has, else a hidden one that a
// helper process owns (a test run under wine has none of its own).
class TestConsole {
public:
    TestConsole() {
        if (usable()) return;
        ::FreeConsole();
        std::wstring line = L"\"" + testing::holder_program() + L"\" --hang";
        // Its standard handles are its console's, none of ours.
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(testing::holder_program().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                              nullptr, nullptr, &si, &pi))
            return;
        ::CloseHandle(pi.hThread);
        owner_ = pi.hProcess;
        testing::wait_until([&] { return ::AttachConsole(pi.dwProcessId) != FALSE; }, std::chrono::seconds(20));
    }
    ~TestConsole() {
        if (owner_ == nullptr) return;
        // Leaving a console closes the standard handles it lists as its own
        // (wine counts ours among them once the C library has set them).
        const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        HANDLE standard[3];
        for (int i = 0; i < 3; ++i) {
            standard[i] = ::GetStdHandle(kinds[i]);
            ::SetStdHandle(kinds[i], nullptr);
        }
        ::FreeConsole();
        for (int i = 0; i < 3; ++i) ::SetStdHandle(kinds[i], standard[i]);
        ::TerminateProcess(owner_, 0);
        ::WaitForSingleObject(owner_, 5000);
        ::CloseHandle(owner_);
    }
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;

    static bool usable() {
        const HANDLE h = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD mode = 0;
        const bool ok = ::GetConsoleMode(h, &mode) != FALSE;
        ::CloseHandle(h);
        return ok;
    }

    // A fresh screen buffer of this console, wide enough that no line of a
    // report wraps; children started with it inherit it.
    static HANDLE screen() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE h = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                     &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        ::SetConsoleScreenBufferSize(h, COORD{400, 100});
        return h;
    }

    // What `screen` shows down to its cursor's line, each line without the
    // blanks that fill it to the right.
    static std::wstring shown(HANDLE screen) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!::GetConsoleScreenBufferInfo(screen, &info)) return L"<unreadable>";
        std::wstring text;
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
            DWORD got = 0;
            ::ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got);
            row.resize(got);
            row.erase(row.find_last_not_of(L' ') + 1);
            text += row + L"\n";
        }
        return text;
    }

private:
    HANDLE owner_ = nullptr;
};

// Each standard stream that is a console shows every character, whatever
// the console's code page; a pipe or a file still gets UTF-8 bytes.
TEST(WindowsConsoleOutput, ConsoleStreamGetsCharactersNotBytes) {
    TestConsole console;
    if (!TestConsole::usable()) GTEST_SKIP() << "the system gives this process no console";
    const std::string text = "Status: UNLOCKED \xe2\x9c\x85 \xc3\x9cn\xc3\xaf \xce\xa9 \xf0\x9f\x94\x8d\n";
    for (std::FILE* stream : {stdout, stderr}) {
        const HANDLE screen = TestConsole::screen();
        ASSERT_NE(screen, nullptr);
        HANDLE ours = nullptr;
        ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), screen, ::GetCurrentProcess(), &ours, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS));
        // The stream's descriptor points at the screen for the write, then back.
        std::fflush(stream);
        const int fd = _fileno(stream);
        const int saved = _dup(fd);
        const int redirected = _open_osfhandle(reinterpret_cast<intptr_t>(ours), _O_WRONLY);
        ASSERT_GE(redirected, 0);
        ASSERT_EQ(_dup2(redirected, fd), 0);
        platform::write_out(stream, text);
        _dup2(saved, fd);
        _close(saved);
        _close(redirected);
        EXPECT_EQ(TestConsole::shown(screen), testing::widen(text) + L"\n") << (stream == stdout ? "stdout" : "stderr");
        ::CloseHandle(screen);
    }
}

// quorvel-check.exe writes its report and its usage to the console it is
// given.
TEST(WindowsConsoleOutput, CheckProgramWritesItsReportAndUsageToAConsole) {
    TestConsole console;
    if (!TestConsole::usable()) GTEST_SKIP() << "the system gives this process no console";
    testing::TempDir tmp;
    // Made with the wide interface: the ANSI code page cannot spell it.
    const std::string file =
        tmp.path() + "\\\xc3\x9cn\xc3\xaf" + "code \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xf0\x9f\x94\x8d.txt";
    const HANDLE created =
        ::CreateFileW(testing::widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    ::CloseHandle(created);
    const auto run = [&](const std::wstring& args, HANDLE screen) {
        std::wstring line = L"\"" + testing::widen(check_program()) + L"\"" + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = screen;
        si.hStdError = screen;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
            return DWORD{999};
        ::CloseHandle(pi.hThread);
        DWORD code = 998;
        if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
        ::CloseHandle(pi.hProcess);
        return code;
    };

    const HANDLE report = TestConsole::screen();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(run(L" \"" + testing::widen(file) + L"\"", report), 0u);
    const std::wstring shown = TestConsole::shown(report);
    EXPECT_NE(shown.find(L"Target: " + testing::widen(file) + L"\nType: File\nStatus: UNLOCKED \u2705\n"),
              std::wstring::npos)
        << testing::narrow(shown);
    ::CloseHandle(report);

    const HANDLE usage = TestConsole::screen();
    ASSERT_NE(usage, nullptr);
    EXPECT_EQ(run(L"", usage), 2u);
    EXPECT_NE(TestConsole::shown(usage).find(L"quorvel-check"), std::wstring::npos)
        << testing::narrow(TestConsole::shown(usage));
    ::CloseHandle(usage);
    ::DeleteFileW(testing::widen(file).c_str());
}

std::string file_bytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// --release=end at a console while standard output goes to a file: the
// question is shown on the console (CONOUT$), the answer read from standard
// input, and the file gets only what became of the holder.
TEST(WindowsConsoleOutput, ReleaseAsksOnTheConsoleNotOnStandardOutput) {
    TestConsole console;
    if (!TestConsole::usable()) GTEST_SKIP() << "the system gives this process no console";
    testing::TempDir tmp;
    const std::string file = tmp.file("held.txt");
    // A holder started elsewhere: the processes of the check's own console
    // are among those it runs under, which it never ends.
    testing::ChildOptions elsewhere;
    elsewhere.own_console = true;
    testing::Child holder({L"--hold", testing::widen(file)}, elsewhere);
    const HANDLE screen = TestConsole::screen();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(::SetConsoleActiveScreenBuffer(screen));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(input, INVALID_HANDLE_VALUE);
    ::FlushConsoleInputBuffer(input);
    std::vector<INPUT_RECORD> keys;
    for (const wchar_t c : {L'n', L'\r'})
        for (const BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD key{};
            key.EventType = KEY_EVENT;
            key.Event.KeyEvent.bKeyDown = down;
            key.Event.KeyEvent.wRepeatCount = 1;
            key.Event.KeyEvent.uChar.UnicodeChar = c;
            key.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 'N';
            keys.push_back(key);
        }
    const std::wstring out_path = testing::widen(tmp.path() + "\\out.txt");
    const HANDLE out =
        ::CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    std::wstring line = L"\"" + testing::widen(check_program()) + L"\" --release=end \"" + testing::widen(file) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    ::CloseHandle(pi.hThread);
    // Typed once the question is shown: what was typed before it is no answer.
    EXPECT_TRUE(
        testing::wait_until([&] { return TestConsole::shown(screen).find(L"Proceed? [y/N]") != std::wstring::npos; },
                            std::chrono::seconds(60)));
    DWORD typed = 0;
    EXPECT_TRUE(::WriteConsoleInputW(input, keys.data(), static_cast<DWORD>(keys.size()), &typed));
    DWORD code = 998;
    if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
    else ::TerminateProcess(pi.hProcess, 997);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(out);
    ::CloseHandle(input);
    const std::wstring shown = TestConsole::shown(screen);
    ::CloseHandle(screen);
    EXPECT_EQ(code, 1u);
    EXPECT_NE(shown.find(L"quorvel_win_holder.exe (PID: " + std::to_wstring(holder.pid()) + L")"), std::wstring::npos)
        << testing::narrow(shown);
    EXPECT_NE(shown.find(L"Proceed? [y/N]"), std::wstring::npos) << testing::narrow(shown);
    EXPECT_EQ(file_bytes(out_path), "Nothing was ended.\n");
    EXPECT_FALSE(holder.exited());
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

// quorvel-check.exe started in `dir` with `args`: its exit code and what it wrote.
struct Ran {
    DWORD code = 999;
    std::string output;
};

Ran run_check_in(const std::string& dir, const std::vector<std::string>& args) {
    Ran ran;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return ran;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = L"\"" + testing::widen(check_program()) + L"\"";
    for (const auto& a : args) line += L" \"" + testing::widen(a) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          testing::widen(dir).c_str(), &si, &pi);
    ::CloseHandle(write_end);
    if (!started) {
        ::CloseHandle(read_end);
        return ran;
    }
    ::CloseHandle(pi.hThread);
    // Read until the program closes its end: it has exited by then.
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0) ran.output.append(buf, got);
    if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &ran.code);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(read_end);
    return ran;
}

// The checker's own working directory is no holder: run inside the folder
// it checks, it finds the folder free, and waiting for it ends at once
// (else it would run out of time and say locked).
TEST(WindowsCheckProgram, RunInsideTheFolderItChecksIsNoHolderOfIt) {
    testing::TempDir tmp;
    const std::string dir = tmp.dir("here");
    tmp.file("here\\inside.txt");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{dir}, std::vector<std::string>{"--wait=30", dir}, std::vector<std::string>{"."}}) {
        const Ran r = run_check_in(dir, args);
        EXPECT_EQ(r.code, 0u) << args.front() << "\n" << r.output;
        EXPECT_NE(r.output.find("Status: UNLOCKED"), std::string::npos) << r.output;
    }
}

// Everyone may query the process and wait for it; nobody may duplicate its
// handles or read its memory.
const wchar_t* kCannotBeInspected = L"D:P(A;;0x101000;;;WD)";

// A folder in which a process we may not look into holds a file: nothing
// found, but not everything seen.
TEST(WindowsCheckProgram, FolderWithAProcessWeMayNotInspectIsNotVerified) {
    testing::TempDir tmp;
    const std::string dir = tmp.dir("closed");
    const std::string file = tmp.file("closed\\held.txt");
    testing::ChildOptions options;
    options.sddl = kCannotBeInspected;
    testing::Child closed({L"--hold", testing::widen(file)}, options);
    if (const HANDLE h = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, closed.pid())) {
        ::CloseHandle(h);
        GTEST_SKIP() << "this system ignores the process's security descriptor";
    }
    const Ran r = run_check_in(tmp.path(), {dir});
    EXPECT_EQ(r.code, 4u) << r.output;
    EXPECT_NE(r.output.find("Status: NOT VERIFIED \xe2\x9d\x94\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Note: 1 process could not be inspected"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace quorvel
