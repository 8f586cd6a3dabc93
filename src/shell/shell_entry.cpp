/*
 * Holds the text side of the context-menu entry: the fixed list of keys it takes, the quoted
 * command line and icon string stored under them, and the parsing of quorvel.exe's own arguments
 * into a WindowRequest. None of these functions touches the registry or keeps state besides the
 * key list built on first use.
 */
#include "shell/shell_entry.h"

namespace quorvel::shell {

const std::vector<ShellEntryKey>& shell_entry_keys() {
    // Built once on first call and shared by every caller; the folder-background key takes "%V"
    // where the other two take "%1".
    static const std::vector<ShellEntryKey> keys = {
        {"*\\shell", "*\\shell\\Quorvel", "%1"},
        {"Directory\\shell", "Directory\\shell\\Quorvel", "%1"},
        {"Directory\\Background\\shell", "Directory\\Background\\shell\\Quorvel", "%V"},
    };
    return keys;
}

std::optional<std::string> shell_entry_command(const std::string& program, const std::string& placeholder) {
    // An empty program, or one holding '"' or '%', gets no command; "C:\Q\quorvel.exe" with "%1"
    // gives "C:\Q\quorvel.exe" quoted, then --, then "%1" quoted.
    if (program.empty() || program.find_first_of("\"%") != std::string::npos) return std::nullopt;
    // A program path never ends in a backslash, so the closing quote stays a
    // quote under the command-line rules.
    return "\"" + program + "\" -- \"" + placeholder + "\"";
}

// The ",0" suffix picks the program's icon at index 0.
std::string shell_entry_icon(const std::string& program) { return program + ",0"; }

WindowRequest parse_window_request(const std::vector<std::string>& args) {
    WindowRequest request;
    // args[0] is the program's name, so reading starts at 1.
    std::size_t first = 1;
    if (args.size() > first && args[first] == "--") {
        ++first;
    } else if (args.size() > first) {
        const std::string& word = args[first];
        using Action = WindowRequest::Action;
        // Any other word, even one beginning with '-', falls through as the path.
        const Action action = word == "--help"               ? Action::help
                              : word == "--register-shell"   ? Action::register_shell
                              : word == "--unregister-shell" ? Action::unregister_shell
                                                             : Action::open;
        if (action != Action::open) {
            request.action = action;
            // An option with anything after it is bad usage: ["q.exe","--help","x"] gives "--help
            // takes no other argument".
            if (args.size() > first + 1) {
                request.action = Action::bad_usage;
                request.error = word + " takes no other argument";
            }
            return request;
        }
    }
    // Arguments after the path are ignored; ["q.exe","--","-x"] gives target "-x" at index 2, and
    // no arguments leave open with an empty target.
    if (args.size() > first) {
        request.target = args[first];
        request.target_index = first;
    }
    return request;
}

std::string window_usage_text() {
    return "usage: quorvel.exe [[--] PATH]\n"
           "       quorvel.exe --register-shell | --unregister-shell | --help\n"
           "\n"
           "Opens the window; given PATH, analyses it at once (put -- before a PATH that\n"
           "begins with -).\n"
           "\n"
           "  --register-shell    adds \"What is using this?\" to Explorer's context menu of\n"
           "                      files, folders and folder backgrounds, for this user\n"
           "                      only (no administrator rights); it starts this\n"
           "                      quorvel.exe with the item's path\n"
           "  --unregister-shell  removes that entry, leaving no key of it behind\n"
           "  --help              prints this text\n";
}

}  // namespace quorvel::shell
