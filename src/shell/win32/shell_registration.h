// quorvel.exe --register-shell / --unregister-shell: the Explorer
// context-menu entry (shell/shell_entry.h) written to and removed from the
// current user's classes, HKEY_CURRENT_USER\Software\Classes: no
// administrator rights, no other account touched.
#pragma once

#include <string>

namespace quorvel::shell::win32 {

struct RegistrationOutcome {
    bool ok = false;
    std::string message;  // what was done, or why it failed; one line, no line end
};

// Adds the entry for files, folders and folder backgrounds, starting
// `program` (this quorvel.exe's full path). Writing it again replaces it.
// A failure part-way removes what was written.
RegistrationOutcome register_shell_entry(const std::string& program);

// Removes the entry's keys, and the class keys above them that were left
// empty (holding neither a value nor a key). Nothing registered is success.
RegistrationOutcome unregister_shell_entry();

// This program's full path.
std::string own_program_path();

}  // namespace quorvel::shell::win32
