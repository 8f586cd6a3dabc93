// The application object's fixture: a recording view and fake platform
// services, each test steering them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include "fake_view.h"
#include "fakes.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "report/reports.h"
#include "shell/texts.h"
#include "temp_dir.h"
#include "window/quorvel.h"

namespace quorvel {

using testing::Box;
using testing::FakeProcesses;

struct QuorvelTest : ::testing::Test {
    testing::TempDir tmp;
    testing::FakeView view;
    std::shared_ptr<testing::FakeKernel32> kernel32 = std::make_shared<testing::FakeKernel32>();
    std::shared_ptr<FakeProcesses> procs = std::make_shared<FakeProcesses>();
    std::shared_ptr<testing::FakeRemoteSources> remote = std::make_shared<testing::FakeRemoteSources>();
    std::unique_ptr<Quorvel> app;
    // Workers that have run to their end (counted once they let go of
    // everything the test shares with them).
    std::shared_ptr<std::atomic<int>> workers_done = std::make_shared<std::atomic<int>>(0);

    // The fakes, for a second window of a test's own.
    QuorvelServices services() {
        QuorvelServices s;
        s.bind_kernel32 = [k = kernel32] { return k; };
        s.analysis.processes = procs;
        s.analysis.runner = std::make_shared<testing::FakeRunner>();
        s.analysis.remote = remote;
        return s;
    }

    void SetUp() override {
        QuorvelServices s = services();
        s.start_thread = [done = workers_done](std::function<void()> work) {
            std::thread([done, work = std::move(work)]() mutable {
                work();
                work = nullptr;
                done->fetch_add(1, std::memory_order_release);
            }).detach();
        };
        app = std::make_unique<Quorvel>(view, s);
    }

    // Waits until `n` workers in all have run to their end.
    bool workers_ended(int n) {
        return view.pump_until([&] { return workers_done->load(std::memory_order_acquire) >= n; });
    }

    // Runs posted callbacks until the analysis in flight has reported.
    void finish() {
        ASSERT_TRUE(view.pump_until([&] { return view.timestamp.rfind("Started: ", 0) != 0; }));
    }

    void hold(const std::string& path, platform::Pid pid, const std::string& name) {
        kernel32->open_succeeds = false;
        procs->procs[pid].files = std::vector<testing::OpenFile>{{path, {}}};
        procs->procs[pid].attrs.name = name;
    }

    void show_previous_state() {
        view.report = "earlier report";
        view.lock_status = "earlier status";
        view.timestamp = "Completed: 01:02:03";
        view.release = true;
    }
};

// An elevation whose answer each test sets.
struct FakeElevation : platform::Elevation {
    bool offered = true;
    platform::ElevatedInspection answer;
    std::vector<std::string> asked;
    bool available() override { return offered; }
    platform::ElevatedInspection inspect(const std::string& path) override {
        asked.push_back(path);
        return answer;
    }
};

// A system whose facility can close another process's handles.
struct QuorvelCloseTest : QuorvelTest {
    void SetUp() override {
        procs->can_close = true;
        QuorvelTest::SetUp();
    }

    // `pid` holds `path` through handle `value`, as a scan describes it.
    void hold_handle(const std::string& path, platform::Pid pid, const std::string& name, int value) {
        hold(path, pid, name);
        testing::OpenFile& f = (*procs->procs[pid].files)[0];
        f.fd = value;
        f.handle = platform::HandleFacts{0x1000u + static_cast<std::uint64_t>(value), 0x12019F, std::nullopt};
    }

    bool closed_any() const {
        return std::any_of(procs->actions.begin(), procs->actions.end(),
                           [](const std::string& a) { return a.rfind("close ", 0) == 0; });
    }
};

}  // namespace quorvel
