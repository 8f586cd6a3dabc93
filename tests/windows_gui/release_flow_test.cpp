// Force Release in the native window, on real processes: the window answers
// while the release waits out the grace period.
#include "win32_gui_fixture.h"

#include "platform/processes.h"
#include "release/release.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// The system's facility, except that the terminate request goes unheeded, as
// by a program that ignores it; the wait and the kill are the real ones.
// (TerminateProcess cannot be ignored, so this stands in for such a holder.)
class TerminateIgnored final : public platform::ProcessFacility {
public:
    platform::HolderScan scan_holders(const platform::Target& target, const platform::ScanControl& control) override {
        return real_->scan_holders(target, control);
    }
    platform::ProcessAttributes attributes(platform::Pid pid) override { return real_->attributes(pid); }
    std::optional<std::uint64_t> start_time(platform::Pid pid) override { return real_->start_time(pid); }
    platform::Pid self_pid() override { return real_->self_pid(); }
    std::unique_ptr<platform::ProcessHandle> open_process(platform::Pid pid) override {
        struct Handle final : platform::ProcessHandle {
            std::unique_ptr<platform::ProcessHandle> real;
            std::optional<std::uint64_t> start_time() override { return real->start_time(); }
            void terminate() override {}
            void wait(std::chrono::milliseconds timeout) override { real->wait(timeout); }
            void kill() override { real->kill(); }
        };
        auto handle = std::make_unique<Handle>();
        handle->real = real_->open_process(pid);
        return handle;
    }

private:
    std::shared_ptr<platform::ProcessFacility> real_ = platform::system_process_facility();
};

QuorvelServices ignoring_services() {
    QuorvelServices s = QuorvelServices::system();
    s.analysis.processes = std::make_shared<TerminateIgnored>();  // grace_period stays at its 5 s
    return s;
}

class Win32Release : public Win32GuiTest {
protected:
    Win32Release() : Win32GuiTest(ignoring_services()) { answer.yes = true; }
};

TEST_F(Win32Release, TheWindowAnswersWhileAReleaseWaitsOutTheGracePeriod) {
    TempDir tmp;
    const std::string file = tmp.file("held.txt");
    Child holder({L"--hold", widen(file)});
    ::SetWindowTextW(control("file_entry"), widen(file).c_str());
    view->set_release_enabled(true);
    click("release_btn");
    // Nothing is released before the question is answered: the holders are
    // looked at again first.
    EXPECT_EQ(view->get_text(shell::TextVar::lock_status), shell::kCheckingHoldersText);
    for (const char* role : {"release_btn", "check_btn", "refresh_btn", "browse_file_btn", "browse_folder_btn"})
        EXPECT_FALSE(::IsWindowEnabled(control(role))) << role;
    ASSERT_TRUE(pump_until([&] { return !dialogs.empty(); }, 60s, view.get()));
    ASSERT_EQ(dialogs[0].title, "Quorvel: Confirm Force Release");

    for (int i = 0; i < 3; ++i) {
        const auto posted = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point answered{};
        view->post([&] { answered = std::chrono::steady_clock::now(); });
        ASSERT_TRUE(pump_until([&] { return answered != std::chrono::steady_clock::time_point{}; }, 10s, view.get()));
        EXPECT_LT(answered - posted, 100ms);
    }
    EXPECT_FALSE(holder.exited()) << "the grace period was already over";

    ASSERT_TRUE(pump_until([&] { return dialogs.size() == 2; }, 60s, view.get()));
    EXPECT_EQ(dialogs[1].title, "Quorvel Success");
    // The holder that ignored the request was ended by force, and named.
    EXPECT_EQ(dialogs[1].text, release::success_text(1) +
                                   "\n\nEnded by force after 5 seconds (unsaved work is lost): quorvel_win_holder.exe "
                                   "(PID " +
                                   std::to_string(holder.pid()) + ")");
    EXPECT_TRUE(holder.wait_exit(10s));
    EXPECT_TRUE(::IsWindowEnabled(control("check_btn")));
}

// Close Handles, clicked in the window on a real holder: asked, closed, the
// holder still running, and a new analysis finds the file free.
class Win32CloseHandles : public Win32GuiTest {
protected:
    Win32CloseHandles() { answer.yes = true; }
};

TEST_F(Win32CloseHandles, FreesTheFileAndLeavesItsHolderRunning) {
    TempDir tmp;
    const std::string file = tmp.file("held.txt");
    Child holder({L"--hold", widen(file)});
    ::SetWindowTextW(control("file_entry"), widen(file).c_str());
    click("check_btn");
    ASSERT_TRUE(pump_until([&] { return view->get_text(shell::TextVar::lock_status) == report::kStatusLocked; }, 60s,
                           view.get()));
    ASSERT_TRUE(::IsWindowEnabled(control("close_btn")));
    click("close_btn");
    for (const char* role : {"release_btn", "close_btn", "check_btn", "clear_btn"})
        EXPECT_FALSE(::IsWindowEnabled(control(role))) << role;
    ASSERT_TRUE(pump_until([&] { return dialogs.size() == 2; }, 60s, view.get()));
    EXPECT_EQ(dialogs[0].title, "Quorvel: Confirm Close Handles");
    EXPECT_NE(dialogs[0].text.find("\u2022 quorvel_win_holder.exe (PID: " + std::to_string(holder.pid()) +
                                   "): 1 handle(s)\n"),
              std::string::npos)
        << dialogs[0].text;
    EXPECT_EQ(dialogs[1].title, "Quorvel Success");
    EXPECT_EQ(dialogs[1].text, "Closed 1 handle(s) in 1 process(es). The file/folder is now free.");
    ASSERT_TRUE(pump_until([&] { return view->get_text(shell::TextVar::lock_status) == report::kStatusUnlocked; }, 60s,
                           view.get()));
    EXPECT_FALSE(holder.exited());
    EXPECT_FALSE(::IsWindowEnabled(control("close_btn")));
}

}  // namespace
}  // namespace quorvel::testing
