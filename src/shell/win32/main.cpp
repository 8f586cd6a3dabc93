// Quorvel on Windows: can this file or folder be opened exclusively right
// now, and if not, who holds it? The program's entry point: one native
// window, its application object, centring, and the message loop.
//
// A GUI-subsystem program: no console. Diagnostics of failed callbacks go to
// standard error when the program was started with one.
//
// quorvel.h comes before <windows.h>, whose macros would otherwise replace
// the Windows constants that the application object declares by name.
#include "window/quorvel.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/console.h"
#include "shell/shell_entry.h"
#include "shell/texts.h"
#include "shell/win32/shell_registration.h"
#include "shell/win32/win32_view.h"
#include "shell/window.h"

namespace {

// The answer to a command-line request that opens no window: on standard
// output or error when the program was given one (a script's pipe or file),
// else on the console of the program that started it (cmd, PowerShell), else,
// started from Explorer or the Run box, in a message box. Returns the exit
// status: 0, or 2 for a failure or a bad command line, as quorvel-check's.
int answer(const std::string& text, bool failed) {
    namespace win32 = quorvel::shell::win32;
    const std::string line = !text.empty() && text.back() == '\n' ? text : text + "\n";
    const DWORD which = failed ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    const HANDLE given = ::GetStdHandle(which);
    if (given != nullptr && given != INVALID_HANDLE_VALUE &&
        quorvel::platform::write_out(failed ? stderr : stdout, line))
        return failed ? 2 : 0;
    if (::AttachConsole(ATTACH_PARENT_PROCESS) && quorvel::platform::write_to_terminal(line)) return failed ? 2 : 0;
    const std::string title = failed ? "Quorvel Error" : "Quorvel";
    ::MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(title).c_str(),
                  MB_OK | MB_SETFOREGROUND | (failed ? MB_ICONERROR : MB_ICONINFORMATION));
    return failed ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    namespace win32 = quorvel::shell::win32;
    using Action = quorvel::shell::WindowRequest::Action;
    quorvel::shell::WindowRequest request =
        quorvel::shell::parse_window_request(quorvel::platform::utf8_arguments(argc, argv));
    switch (request.action) {
        case Action::help: return answer(quorvel::shell::window_usage_text(), false);
        case Action::bad_usage: return answer(request.error + "\n\n" + quorvel::shell::window_usage_text(), true);
        case Action::register_shell: {
            const auto done = win32::register_shell_entry(win32::own_program_path());
            return answer(done.message, !done.ok);
        }
        case Action::unregister_shell: {
            const auto done = win32::unregister_shell_entry();
            return answer(done.message, !done.ok);
        }
        case Action::open: break;
    }
    // cmd completes a folder in quotes as "C:\dir one\", and Explorer gives a
    // drive's background as "C:\": either arrives ending in a quote the
    // backslash escaped. No Windows name holds a quote, so it was the backslash.
    std::string& target = request.target;
    if (!target.empty() && target.back() == '"' &&
        quorvel::platform::argument_ends_in_escaped_quote(request.target_index))
        target.back() = '\\';
    win32::enable_dpi_awareness();
    try {
        win32::Win32View view;
        quorvel::Quorvel quorvel(view, quorvel::QuorvelServices::system());
        // `quorvel [--] PATH`: the path from the UTF-16 command line, analysed
        // once the message loop runs, as if typed and Analyze pressed.
        if (!target.empty()) view.post([&quorvel, target] { quorvel.start_with(target); });
        quorvel::shell::centre_and_run(view);
        // Closing the window ends the program at once: analysis workers may
        // still be running detached, and tearing the window down under them
        // would only invite a hang or a crash. Nothing is saved, so nothing
        // is lost.
        quorvel::platform::end_process_now(0);
    } catch (const std::exception& e) {
        win32::show_startup_failure(e.what());
        return 1;
    } catch (...) {
        win32::show_startup_failure("unknown error");
        return 1;
    }
}
