// Quorvel: can this file or folder be opened exclusively right now, and if
// not, who holds it? The program's entry point: one window, its application
// object, centring, and the event loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/console.h"
#include "shell/arguments.h"
#include "shell/qt/qt_view.h"
#include "shell/texts.h"
#include "shell/window.h"
#include "window/quorvel.h"

int main(int argc, char** argv) {
    // Qt takes its standard options (-platform, -display) out of the
    // arguments before "--"; what is left is the optional target:
    // `quorvel [--] PATH`.
    quorvel::shell::ToolkitArguments args(argc, argv);
    QApplication app(args.argc(), args.argv());
    try {
        quorvel::shell::qt::QtView view;
        quorvel::Quorvel quorvel(view, quorvel::QuorvelServices::system());
        // Analysed once the event loop runs, as if typed and Analyze pressed.
        const std::string target = quorvel::shell::start_target(args.remaining());
        if (!target.empty()) view.post([&quorvel, target] { quorvel.start_with(target); });
        quorvel::shell::centre_and_run(view);
        // Closing the window ends the program at once: analysis workers may
        // still be running detached, and tearing the window down under them
        // would only invite a hang or a crash. Nothing is saved, so nothing
        // is lost.
        quorvel::platform::end_process_now(0);
    } catch (const std::exception& e) {
        quorvel::shell::qt::show_startup_failure(e.what());
        return EXIT_FAILURE;
    } catch (...) {
        quorvel::shell::qt::show_startup_failure("unknown error");
        return EXIT_FAILURE;
    }
}
