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

#include "app/quorvel.h"
#include "platform/errors.h"
#include "report/reports.h"
#include "shell/qt/qt_view.h"
#include "shell/texts.h"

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

// The system's file interface, reached through another object, so that the
// analysis asks the process facility above (not the system) for holders.
class ForwardingKernel32 : public platform::Kernel32 {
public:
    platform::HANDLE CreateFileW(platform::LPCWSTR name, platform::DWORD access, platform::DWORD share,
                                 platform::LPSECURITY_ATTRIBUTES sa, platform::DWORD disposition, platform::DWORD flags,
                                 platform::HANDLE tmpl) override {
        return real_->CreateFileW(name, access, share, sa, disposition, flags, tmpl);
    }
    platform::BOOL CloseHandle(platform::HANDLE h) override { return real_->CloseHandle(h); }
    platform::DWORD last_error() const override { return real_->last_error(); }
    bool last_open_witnessed() const override { return real_->last_open_witnessed(); }

private:
    std::shared_ptr<platform::Kernel32> real_ = platform::bind_kernel32();
};

inline QuorvelServices test_services() {
    QuorvelServices s;
    s.bind_kernel32 = [] { return std::make_shared<ForwardingKernel32>(); };
    s.processes = std::make_shared<NoProcesses>();
    s.runner = std::make_shared<NoPrograms>();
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
