// The GUI tests need one QApplication for the whole run. They run headless
// on the offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "shell/arguments.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Started again by a test with QUORVEL_ARGUMENTS_PROBE set: hand Qt the
    // arguments as the program does, then say what became of them.
    if (!qEnvironmentVariableIsEmpty("QUORVEL_ARGUMENTS_PROBE")) {
        quorvel::shell::ToolkitArguments args(argc, argv);
        QApplication app(args.argc(), args.argv());
        std::printf("direction=%s\ntarget=%s\n", QGuiApplication::isRightToLeft() ? "rtl" : "ltr",
                    quorvel::shell::start_target(args.remaining()).c_str());
        return 0;
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
