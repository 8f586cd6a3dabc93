// quorvel.exe --register-shell and --unregister-shell, end to end: the keys
// read back with reg.exe and the registry calls, each registered command
// started as Explorer starts it on a name made of every character a shell
// would treat specially, the window analysing that name, and no key of the
// entry left after unregistering.
#include "win32_gui_fixture.h"

#include <map>

#include "platform/runner.h"
#include "platform/text.h"
#include "shell/shell_entry.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

const std::wstring kClasses = L"Software\\Classes\\";

bool key_exists(const std::string& key) {
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, (kClasses + widen(key)).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(handle);
    return true;
}

// A text value of a key under the user's classes; "?" when there is none.
std::string value_of(const std::string& key, const wchar_t* name) {
    wchar_t buffer[2048] = {};
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_CURRENT_USER, (kClasses + widen(key)).c_str(), name, RRF_RT_REG_SZ, nullptr, buffer,
                       &size) != ERROR_SUCCESS)
        return "?";
    return narrow(buffer);
}

platform::RunResult run_program(const std::vector<std::string>& args) {
    return platform::system_program_runner()->run(narrow(program_path()), args, 60s);
}

// The system's reg.exe, by its full path.
platform::RunResult reg_query(const std::string& key) {
    wchar_t system[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    const std::string reg = narrow(std::wstring(system, length)) + "\\reg.exe";
    return platform::system_program_runner()->run(reg, {"query", "HKCU\\Software\\Classes\\" + key, "/s"}, 60s);
}

// Starts `command_line` as Explorer does (CreateProcess, no cmd), waits for
// the window, and returns the entry's text once the status says UNLOCKED (or
// what it said when it did not).
struct WindowSeen {
    std::string entry;
    std::string status;
};
WindowSeen start_and_watch(std::wstring command_line) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "could not start " << narrow(command_line) << ": " << ::GetLastError();
        return {};
    }
    ::CloseHandle(pi.hThread);
    struct Ender {
        HANDLE process;
        ~Ender() {
            if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) ::TerminateProcess(process, 9);
            ::CloseHandle(process);
        }
    } ender{pi.hProcess};
    HWND window = nullptr;
    if (!wait_until(
            [&] {
                window = visible_window_of(pi.dwProcessId, shell::win32::widen(shell::kWindowTitle));
                return window != nullptr;
            },
            60s)) {
        ADD_FAILURE() << "no window for " << narrow(command_line);
        return {};
    }
    const std::vector<ChildControl> controls = child_controls(window);
    const ChildControl* status = find_role(controls, "status_label");
    const ChildControl* entry = find_role(controls, "file_entry");
    if (status == nullptr || entry == nullptr) {
        ADD_FAILURE() << "the window lacks its status or entry";
        return {};
    }
    wait_until([&] { return text_of(status->hwnd) == report::kStatusUnlocked; }, 60s);
    WindowSeen seen{text_of(entry->hwnd), text_of(status->hwnd)};
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    return seen;
}

// One test, since the entry is one per user: tests running beside each other
// would register and remove it under one another.
TEST(Win32ShellEntry, RegistersStartsOnAnyNameAndUnregistersWithoutATrace) {
    // Another program's verb beside ours stays, and so does the key above it.
    const std::wstring other = kClasses + L"Directory\\shell\\OtherTool";
    HKEY other_key = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_CURRENT_USER, other.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &other_key, nullptr),
        ERROR_SUCCESS);
    ::RegCloseKey(other_key);
    struct Remover {
        std::wstring key;
        ~Remover() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
    } remover{other};
    // The class keys above the entry that were there before: unregistering
    // leaves exactly these.
    const std::vector<std::string> parents = {
        "*", "*\\shell", "Directory", "Directory\\shell", "Directory\\Background", "Directory\\Background\\shell"};
    std::map<std::string, bool> existed;
    for (const std::string& key : parents) existed[key] = key_exists(key);

    const std::string program = narrow(program_path());
    const platform::RunResult registered = run_program({"--register-shell"});
    ASSERT_EQ(registered.exit_status, 0) << registered.output;
    EXPECT_NE(registered.output.find(shell::kShellEntryLabel), std::string::npos) << registered.output;

    for (const shell::ShellEntryKey& entry : shell::shell_entry_keys()) {
        SCOPED_TRACE(entry.key);
        const std::string expected_command = "\"" + program + "\" -- \"" + entry.placeholder + "\"";
        EXPECT_EQ(value_of(entry.key, nullptr), shell::kShellEntryLabel);
        EXPECT_EQ(value_of(entry.key, L"Icon"), program + ",0");
        EXPECT_EQ(value_of(entry.key + "\\command", nullptr), expected_command);
        const platform::RunResult query = reg_query(entry.key);
        EXPECT_EQ(query.exit_status, 0);
        const std::string listed = platform::decode_system_text(query.output);
        for (const std::string& text : {std::string(shell::kShellEntryLabel), program + ",0", expected_command})
            EXPECT_NE(listed.find(text), std::string::npos) << text << " not in:\n" << listed;
    }

    // Explorer puts the item's path where the placeholder is and starts the
    // line without cmd. A name with a leading '-', blanks, quotes of cmd
    // (&, ^, %VAR%), parentheses, a semicolon, an apostrophe and letters
    // outside the ANSI code page; a folder's background arrives with a
    // trailing backslash where it is a drive's root.
    TempDir tmp;
    const std::string awkward = "-x a&b ^c %PATH% (d);e 'f' !g \u00e9\u4e2d";
    // Made through the UTF-16 calls: the letters outside the ANSI code page
    // would not survive the narrow ones.
    const std::string file = tmp.path() + "\\" + awkward + ".txt";
    const std::string folder = tmp.path() + "\\" + awkward;
    const HANDLE created = ::CreateFileW(widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE) << ::GetLastError();
    ::CloseHandle(created);
    ASSERT_TRUE(::CreateDirectoryW(widen(folder).c_str(), nullptr)) << ::GetLastError();
    const struct {
        std::string key;
        std::string path;
    } starts[] = {
        {"*\\shell\\Quorvel", file},
        {"Directory\\shell\\Quorvel", folder},
        {"Directory\\Background\\shell\\Quorvel", folder + "\\"},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.key + " on " + start.path);
        std::string line = value_of(start.key + "\\command", nullptr);
        const std::string placeholder = start.key.find("Background") != std::string::npos ? "%V" : "%1";
        const std::size_t at = line.find(placeholder);
        ASSERT_NE(at, std::string::npos) << line;
        line.replace(at, placeholder.size(), start.path);
        const WindowSeen seen = start_and_watch(widen(line));
        EXPECT_EQ(seen.entry, start.path);
        EXPECT_EQ(seen.status, report::kStatusUnlocked);
    }

    for (int round = 0; round < 2; ++round) {  // a second time: nothing left to remove is no failure
        const platform::RunResult removed = run_program({"--unregister-shell"});
        EXPECT_EQ(removed.exit_status, 0) << removed.output;
    }
    for (const shell::ShellEntryKey& entry : shell::shell_entry_keys()) {
        EXPECT_FALSE(key_exists(entry.key)) << entry.key;
        EXPECT_NE(reg_query(entry.key).exit_status, 0) << entry.key;
    }
    for (const std::string& key : parents) EXPECT_EQ(key_exists(key), existed[key]) << key;
    EXPECT_TRUE(key_exists("Directory\\shell\\OtherTool"));
}

TEST(Win32ShellEntry, HelpNamesTheOptionsAndABadLineFails) {
    const platform::RunResult help = run_program({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char* option : {"--register-shell", "--unregister-shell", "What is using this?"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option << " not in:\n" << help.output;
    EXPECT_EQ(run_program({"--register-shell", "extra"}).exit_status, 2);
}

}  // namespace
}  // namespace quorvel::testing
