// The Explorer context-menu entry "What is using this?" on Windows, as text:
// which keys it takes, what they hold, and the command line of quorvel.exe
// that adds and removes it. The registry work itself is in
// shell/win32/shell_registration.cpp; this part is plain text, tested on
// every system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::shell {

// The entry's text in the menu.
inline constexpr const char* kShellEntryLabel = "What is using this?";

// One key the entry takes, under the current user's classes
// (HKEY_CURRENT_USER\Software\Classes): its path there, and the placeholder
// Explorer replaces with the item's path in its command.
struct ShellEntryKey {
    std::string parent;  // the class's "shell" key, e.g. "*\\shell"
    std::string key;     // parent + "\\Quorvel": the entry's own key
    std::string placeholder;
};

// Files (every type), folders, and the background of an open folder.
const std::vector<ShellEntryKey>& shell_entry_keys();

// The command Explorer starts: the program quoted, "--" so that no path is
// read as an option, and the placeholder quoted so that any name arrives as
// one argument (Explorer starts it without cmd, so `&`, `^` and `%` in a
// name mean nothing). Absent when `program` holds a character that would
// change the command: a '"' (no Windows path holds one) or a '%' (which
// Explorer would read as a placeholder).
std::optional<std::string> shell_entry_command(const std::string& program, const std::string& placeholder);

// The entry's icon: the program's first icon.
std::string shell_entry_icon(const std::string& program);

// What quorvel.exe was asked to do by its command line.
struct WindowRequest {
    enum class Action { open, help, register_shell, unregister_shell, bad_usage };
    Action action = Action::open;
    std::string target;            // for open: the path to analyse at once, or empty
    std::size_t target_index = 0;  // its place among the arguments
    std::string error;             // for bad_usage
};

// `quorvel.exe [[--] PATH]`, `--register-shell`, `--unregister-shell`,
// `--help`. The program's name first. The options are read only as the one
// argument; after "--" nothing is an option.
WindowRequest parse_window_request(const std::vector<std::string>& args);

// `quorvel.exe --help`.
std::string window_usage_text();

}  // namespace quorvel::shell
