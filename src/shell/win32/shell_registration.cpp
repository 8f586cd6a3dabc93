/*
 * Writes and removes the Explorer context-menu entry under HKEY_CURRENT_USER\Software\Classes.
 * register_shell_entry first builds every key's command, stopping before any write if one cannot
 * be built. It then writes the keys one by one with write_key, and on the first failure calls
 * unregister_shell_entry to take back what was written. unregister_shell_entry deletes each key's
 * tree, then walks up its parent path deleting class keys that were left empty. A successful
 * register or unregister tells Explorer that associations changed, and failures carry the system's
 * message and the full key name.
 */
#include "shell/win32/shell_registration.h"

#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "shell/shell_entry.h"
#include "shell/win32/win32_view.h"

namespace quorvel::shell::win32 {
namespace {

const std::wstring kClasses = L"Software\\Classes\\";

// Asks the system for the status's text in a buffer it allocates, which is freed here. Trailing
// line ends and full stops are trimmed, and "error N" stands in when the system has no text.
std::string system_message(LSTATUS code) {
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    if (message.empty()) message = L"error " + std::to_wstring(code);
    return narrow(message);
}

std::string key_name(const std::string& key) { return "HKEY_CURRENT_USER\\Software\\Classes\\" + key; }

// The byte count includes the terminating null: "ab" is 3 wide characters, so 6 bytes.
LSTATUS set_text(HKEY key, const wchar_t* name, const std::string& utf8) {
    const std::wstring value = widen(utf8);
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Writes one key of the entry: its text and icon, and its command.
LSTATUS write_key(const ShellEntryKey& entry, const std::string& program, const std::string& command) {
    HKEY key = nullptr;
    // An existing key is opened rather than refused, so registering again overwrites its values.
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, (kClasses + widen(entry.key)).c_str(), 0, nullptr, 0,
                                       KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // A null value name sets the key's default value, which Explorer shows as the menu text.
    status = set_text(key, nullptr, kShellEntryLabel);
    if (status == ERROR_SUCCESS) status = set_text(key, L"Icon", shell_entry_icon(program));
    HKEY command_key = nullptr;
    if (status == ERROR_SUCCESS)
        status = ::RegCreateKeyExW(key, L"command", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &command_key, nullptr);
    if (status == ERROR_SUCCESS) {
        status = set_text(command_key, nullptr, command);
        ::RegCloseKey(command_key);
    }
    ::RegCloseKey(key);
    return status;
}

// Deletes `key` when it holds neither a value nor a key.
void delete_if_empty(const std::string& key) {
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, (kClasses + widen(key)).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return;
    // Both counts start at 1, so a query that fails leaves the key looking non-empty and it is
    // kept.
    DWORD subkeys = 1, values = 1;
    const LSTATUS status = ::RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr);
    ::RegCloseKey(handle);
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0)
        ::RegDeleteKeyW(HKEY_CURRENT_USER, (kClasses + widen(key)).c_str());
}

void tell_explorer() { ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

}  // namespace

std::string own_program_path() {
    // A result equal to the buffer size means the path was cut short, so the buffer doubles and
    // the call is retried. Sizes go 260, 520 and on to 33280; a path still cut short at 32768 or
    // more gives an empty result.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    // Explorer starts the command by its plain path.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) path = L"\\" + path.substr(7);
    else if (path.rfind(L"\\\\?\\", 0) == 0) path = path.substr(4);
    return narrow(path);
}

RegistrationOutcome register_shell_entry(const std::string& program) {
    // Every command is built before anything is written, so a path holding % or " leaves the
    // registry untouched.
    std::vector<std::string> commands;
    for (const ShellEntryKey& entry : shell_entry_keys()) {
        const auto command = shell_entry_command(program, entry.placeholder);
        if (!command)
            return {false, "Could not add \"" + std::string(kShellEntryLabel) +
                               "\" to Explorer's context menu: this program's path holds a character that Explorer "
                               "would read as part of the command (% or \"): " +
                               program};
        commands.push_back(*command);
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // commands[i] was built from the same position of shell_entry_keys(), so both loops depend
        // on that list keeping its order.
        const ShellEntryKey& entry = shell_entry_keys()[i];
        const LSTATUS status = write_key(entry, program, commands[i]);
        if (status != ERROR_SUCCESS) {
            unregister_shell_entry();
            return {false, "Could not add \"" + std::string(kShellEntryLabel) +
                               "\" to Explorer's context menu: " + system_message(status) + ": " + key_name(entry.key)};
        }
    }
    tell_explorer();
    return {true, "Added \"" + std::string(kShellEntryLabel) +
                      "\" to Explorer's context menu of files, folders and folder backgrounds, for this user. It "
                      "starts: " +
                      commands.front()};
}

RegistrationOutcome unregister_shell_entry() {
    for (const ShellEntryKey& entry : shell_entry_keys()) {
        // A missing key counts as removed, so unregistering when nothing is registered still
        // succeeds.
        const LSTATUS status = ::RegDeleteTreeW(HKEY_CURRENT_USER, (kClasses + widen(entry.key)).c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return {false, "Could not remove \"" + std::string(kShellEntryLabel) + "\" from Explorer's context menu: " +
                               system_message(status) + ": " + key_name(entry.key)};
        // The class keys above it, from the nearest up, when nothing else is
        // left in them.
        for (std::string key = entry.parent; !key.empty();) {
            delete_if_empty(key);
            // For a parent "X\Y", this tries "X\Y", then "X", then stops on the empty string.
            const std::size_t cut = key.rfind('\\');
            key = cut == std::string::npos ? std::string() : key.substr(0, cut);
        }
    }
    tell_explorer();
    return {true, "Removed \"" + std::string(kShellEntryLabel) + "\" from Explorer's context menu."};
}

}  // namespace quorvel::shell::win32
