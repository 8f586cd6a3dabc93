// A real QtView with a real Quorvel on it, over a process facility that
// lists no processes and a program runner that finds no program, so an
// analysis depends on nothing else running on the machine. Message boxes and
// dialogs go to a recorder instead of a modal.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/probe.h"
#include "platform/target.h"
#include "platform/text.h"
#include "report/reports.h"
#include "shell/qt/qt_view.h"
#include "shell/texts.h"
#include "window/quorvel.h"

namespace quorvel::testing {

class NoProcesses : public platform::ProcessFacility {
public:
    platform::HolderScan scan_holders(const platform::Target&, const platform::ScanControl&) override { return {}; }
    platform::ProcessAttributes attributes(platform::Pid) override { throw platform::NoSuchProcess("gone"); }
    std::optional<std::uint64_t> start_time(platform::Pid) override { return std::nullopt; }
    platform::Pid self_pid() override { return 0; }
    std::unique_ptr<platform::ProcessHandle> open_process(platform::Pid) override {
        throw platform::NoSuchProcess("gone");
    }
};

class NoPrograms : public platform::ProgramRunner {
public:
    platform::RunResult run(const std::string& program, const std::vector<std::string>&,
                            std::chrono::milliseconds) override {
        throw platform::ProgramNotFound(program);
    }
};

// A file interface that answers as the system's own probe does, reached
// through another object, so that the analysis asks the process facility
// above (not the system) for holders.
class SystemProbeKernel32 : public platform::Kernel32 {
public:
    platform::HANDLE CreateFileW(platform::LPCWSTR name, platform::DWORD, platform::DWORD,
                                 platform::LPSECURITY_ATTRIBUTES, platform::DWORD, platform::DWORD,
                                 platform::HANDLE) override {
        t_witnessed = false;
        t_error = platform::ERROR_FILE_NOT_FOUND;
        try {
            const platform::Target target = platform::resolve_target(platform::to_utf8(std::u16string(name)));
            const platform::OpenProbe probe =
                probe_->probe(target, platform::ScanControl::within(platform::kScanBound));
            t_witnessed = probe.witnessed;
            switch (probe.verdict) {
                case platform::OpenVerdict::free: t_error = 0; return &token_;
                case platform::OpenVerdict::held: t_error = platform::ERROR_SHARING_VIOLATION; break;
                case platform::OpenVerdict::access: t_error = platform::ERROR_ACCESS_DENIED; break;
                case platform::OpenVerdict::write_protected: t_error = platform::ERROR_WRITE_PROTECT; break;
            }
        } catch (const platform::TargetMissing&) {
        }
        return platform::INVALID_HANDLE_VALUE;
    }
    platform::BOOL CloseHandle(platform::HANDLE h) override { return h == &token_ ? 1 : 0; }
    platform::DWORD last_error() const override { return t_error; }
    bool last_open_witnessed() const override { return t_witnessed; }

private:
    // Per thread, as Windows keeps it: analyses may run side by side.
    static inline thread_local platform::DWORD t_error = 0;
    static inline thread_local bool t_witnessed = false;
    std::shared_ptr<platform::ExclusiveProbe> probe_ = platform::system_probe(platform::bind_kernel32());
    int token_ = 0;
};

inline QuorvelServices test_services() {
    QuorvelServices s;
    s.bind_kernel32 = [] { return std::make_shared<SystemProbeKernel32>(); };
    s.analysis.processes = std::make_shared<NoProcesses>();
    s.analysis.runner = std::make_shared<NoPrograms>();
    return s;
}

// Processes Qt events until `condition` holds or `deadline` passes.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(20));

class GuiTest : public ::testing::Test {
protected:
    GuiTest() { start_over(test_services()); }
    // A fresh window over `services`.
    void start_over(const QuorvelServices& services) {
        app.reset();
        view = std::make_unique<shell::qt::QtView>();
        view->set_dialog_answerer([this](const shell::DialogRequest& r) {
            dialogs.push_back(r);
            return answer;
        });
        app = std::make_unique<Quorvel>(*view, services);
    }
    ~GuiTest() override {
        app.reset();
        view.reset();
    }

    template <typename T = QWidget>
    T* widget(const char* name) const {
        return view->window()->findChild<T*>(QString::fromLatin1(name));
    }
    std::string text_of(const char* name) const;

    std::unique_ptr<shell::qt::QtView> view;
    std::unique_ptr<Quorvel> app;
    std::vector<shell::DialogRequest> dialogs;
    shell::DialogAnswer answer;
};

}  // namespace quorvel::testing
