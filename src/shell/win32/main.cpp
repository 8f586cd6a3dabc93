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
#include "shell/arguments.h"
#include "shell/texts.h"
#include "shell/win32/win32_view.h"
#include "shell/window.h"

int main(int argc, char** argv) {
    namespace win32 = quorvel::shell::win32;
    win32::enable_dpi_awareness();
    try {
        win32::Win32View view;
        quorvel::Quorvel quorvel(view, quorvel::QuorvelServices::system());
        // `quorvel [--] PATH`: the path from the UTF-16 command line, analysed
        // once the message loop runs, as if typed and Analyze pressed.
        const std::string target = quorvel::shell::start_target(quorvel::platform::utf8_arguments(argc, argv));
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
