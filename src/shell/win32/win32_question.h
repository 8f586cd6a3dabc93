// The yes/no question of a release, owned by `owner`: No is the default and
// has the focus, Escape answers No, and a long text scrolls inside a dialog
// that fits the screen. True only for Yes.
#pragma once

#include <windows.h>

#include <string>

namespace quorvel::shell::win32 {

bool ask_question(HWND owner, const std::string& title, const std::string& text);

}  // namespace quorvel::shell::win32
