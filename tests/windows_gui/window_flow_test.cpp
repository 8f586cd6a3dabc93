// The window at work: an analysis of a file another wine process holds, the
// error box through the dialog seam, posting from other threads, and the
// report area keeping its text byte for byte.
#include "win32_gui_fixture.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "report/reports.h"
#include "shell/texts.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel::testing {
namespace {

using Win32Flow = Win32GuiTest;

// No path is typed, so the check button must raise exactly one error dialog, which the fixture
// records in dialogs, and must leave the status at ready; the report is seeded first so that an
// untouched panel can be told apart from an empty one.
TEST_F(Win32Flow, AnalyzeWithAnEmptyPathShowsTheErrorBoxAndChangesNothing) {
    view->append_report("earlier report\n");
    click("check_btn");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, shell::DialogRequest::Kind::error);
    EXPECT_EQ(dialogs[0].title, "Quorvel Error");
    EXPECT_EQ(dialogs[0].text, "Please select a valid file or folder to analyze.");
    EXPECT_EQ(view->get_text(shell::TextVar::lock_status), report::kStatusReady);
    EXPECT_EQ(report(), "earlier report\n");
}

TEST_F(Win32Flow, AnalyzeOfAHeldFileReportsItsHolderAndEnablesForceRelease) {
    TempDir tmp;
    const std::string file = tmp.file("held report.txt");
    // The child process keeps the file open for the rest of the test, so the analysis finds it
    // held; its pid is what the report must name.
    Child holder({L"--hold", widen(file)});
    ::SetWindowTextW(control("file_entry"), widen(file).c_str());  // as typed
    click("check_btn");
    // The status and the "Started: " stamp are set within the click itself, before any result
    // exists, so they are checked before the loop is pumped.
    EXPECT_EQ(view->get_text(shell::TextVar::lock_status), report::kStatusAnalyzing);
    EXPECT_EQ(view->get_text(shell::TextVar::timestamp).rfind("Started: ", 0), 0u);
    // Results are only applied while messages are dispatched, so this pumps for up to 60 seconds
    // until the status leaves analyzing.
    ASSERT_TRUE(pump_until([&] { return view->get_text(shell::TextVar::lock_status) != report::kStatusAnalyzing; },
                           std::chrono::seconds(60), view.get()));
    EXPECT_EQ(view->get_text(shell::TextVar::lock_status), report::kStatusLocked);
    EXPECT_EQ(view->get_text(shell::TextVar::timestamp).rfind("Completed: ", 0), 0u);
    const std::string text = report();
    EXPECT_NE(text.find("Target: " + file + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Status: LOCKED \u274C\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    PID: " + std::to_string(holder.pid()) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Name: quorvel_win_holder.exe\n"), std::string::npos) << text;
    EXPECT_TRUE(::IsWindowEnabled(control("release_btn")));
    EXPECT_TRUE(::IsWindowEnabled(control("close_btn")));
    EXPECT_TRUE(dialogs.empty());

    // Clear Results empties the panel and disables Force Release again.
    click("clear_btn");
    EXPECT_EQ(report(), "");
    EXPECT_EQ(view->get_text(shell::TextVar::timestamp), "");
    EXPECT_FALSE(::IsWindowEnabled(control("release_btn")));
    EXPECT_FALSE(::IsWindowEnabled(control("close_btn")));
}

// A screen reader hears each new status: the status line announces that its
// name changed.
std::vector<HWND> g_renamed;
// An out-of-context hook calls back on the thread that set it, during message pumping; only name
// changes of a window's own client object are recorded.
void CALLBACK on_name_change(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
    if (object == OBJID_CLIENT && child == CHILDID_SELF) g_renamed.push_back(hwnd);
}

TEST_F(Win32Flow, EachNewStatusIsAnnouncedToAssistiveTools) {
    // The callback has no user-data argument, hence the global list, which is cleared so that
    // events from earlier tests don't count.
    g_renamed.clear();
    // Process id plus thread 0 limits the hook to this process's windows, from all of its threads.
    HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, on_name_change,
                                           ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    view->set_text(shell::TextVar::lock_status, report::kStatusLocked);
    const HWND status = control("status_label");
    const bool heard =
        pump_until([&] { return std::find(g_renamed.begin(), g_renamed.end(), status) != g_renamed.end(); },
                   std::chrono::seconds(5));
    ::UnhookWinEvent(hook);
    EXPECT_TRUE(heard);
}

// One worker posts 300 callbacks. ran and all_on_ui_thread are written only inside the callbacks,
// so without locks the test relies on the view running them on the UI thread. Callback 5 throws,
// and the test still requires that every later callback runs, in posting order.
TEST_F(Win32Flow, PostsFromOtherThreadsRunInOrderOnTheUiThread) {
    const DWORD ui_thread = ::GetCurrentThreadId();
    std::vector<int> ran;
    bool all_on_ui_thread = true;
    constexpr int kCount = 300;
    std::thread poster([&] {
        for (int i = 0; i < kCount; ++i) {
            view->post([&, i] {
                all_on_ui_thread = all_on_ui_thread && ::GetCurrentThreadId() == ui_thread;
                ran.push_back(i);
                if (i == 5) throw std::runtime_error("a failing callback stops nothing");
            });
        }
    });
    // Joining first means every post is already queued before pumping begins.
    poster.join();
    ASSERT_TRUE(pump_until([&] { return ran.size() == kCount; }, std::chrono::seconds(20), view.get()));
    EXPECT_TRUE(all_on_ui_thread);
    // Each slot must hold its own index; a single swap or drop fails here.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

// One callback is posted before the window is destroyed and one from another thread after; ran
// staying 0 shows that both are discarded.
TEST_F(Win32Flow, CallbacksOfAClosedWindowAreDroppedAndLatePostsDoNothing) {
    int ran = 0;
    view->post([&] { ++ran; });
    ::DestroyWindow(view->window());  // closed before the loop got to the callback
    EXPECT_EQ(view->window(), nullptr);
    std::thread late([&] { view->post([&] { ++ran; }); });
    late.join();
    // The predicate is never true, so this simply pumps for the full 100 ms to give a queued
    // callback every chance to run.
    pump_until([] { return false; }, std::chrono::milliseconds(100), view.get());
    EXPECT_EQ(ran, 0);
}

// The pieces mix non-ASCII text, a tab, a CR LF, a lone CR and a missing final line feed, and
// after each append the panel must read back exactly the bytes appended so far.
TEST_F(Win32Flow, ReportKeepsItsTextByteForByte) {
    const std::vector<std::string> pieces = {
        "====\nQUORVEL ANALYSIS REPORT\n====\n\n",
        "Target: C:\\temp\\r\u00e9sum\u00e9 \U0001F4C1.txt\n",
        "    Command: tool.exe \"a b\"\tc\r\nsplit\rcr\n",  // a CR LF and a lone CR of the text itself
        "\n\n",
        "no line feed at the end",
    };
    std::string all;
    for (const std::string& p : pieces) {
        view->append_report(p);
        all += p;
        ASSERT_EQ(report(), all);
    }
    // Past the edit control's default limit of 32767 characters.
    const std::string long_text = std::string(20000, 'x') + "\n" + std::string(15000, 'y') + "\n";
    view->append_report(long_text);
    EXPECT_EQ(report(), all + long_text);
    view->clear_report();
    EXPECT_EQ(report(), "");
}

// The caret is put at 0 and the view is scrolled 20 lines down; a second append of 200 lines must
// keep both the first visible line and the empty selection.
TEST_F(Win32Flow, AppendingLeavesTheReportWhereTheUserLeftIt) {
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\n";
    view->append_report(lines);
    HWND edit = control("results_text");
    ::SendMessageW(edit, EM_SETSEL, 0, 0);
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    ::SendMessageW(edit, EM_LINESCROLL, 0, 20);
    const LRESULT first = ::SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
    ASSERT_GT(first, 0);
    view->append_report(lines);
    EXPECT_EQ(::SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), first);
    // Starting from 1 means a reply that left them unwritten would fail.
    DWORD start = 1, end = 1;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
}

}  // namespace
}  // namespace quorvel::testing
