// The native window handed a target by a drop (WM_DROPFILES), and the names
// assistive tools read for the entry and the report.
#include "win32_gui_fixture.h"

#include <oleacc.h>
#include <shlobj.h>

#include <cstring>

#include "report/reports.h"
#include "shell/texts.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel::testing {
namespace {

using Win32Drop = Win32GuiTest;

// A drop of one file as the shell hands it over: DROPFILES and the wide path
// list, in global memory that the window frees with DragFinish.
HGLOBAL drop_of(const std::wstring& path) {
    const SIZE_T size = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GHND, size);
    auto* files = static_cast<DROPFILES*>(::GlobalLock(memory));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), path.c_str(), path.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    return memory;
}

// Creates an empty file by its UTF-16 name.
std::string create_file(const std::string& path) {
    const HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    return path;
}

// Wine's accessibility layer does not read annotations.
bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST_F(Win32Drop, AFileDroppedOnTheWindowIsAnalysed) {
    TempDir tmp;
    const std::string file = create_file(tmp.path() + "\\dropped \u00e9.txt");
    ::PostMessageW(view->window(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop_of(widen(file))), 0);
    ASSERT_TRUE(pump_until(
        [&] {
            return view->get_text(shell::TextVar::lock_status) == report::kStatusUnlocked &&
                   report().find("Target: " + file + "\n") != std::string::npos;
        },
        std::chrono::seconds(60), view.get()))
        << view->get_text(shell::TextVar::lock_status) << "\n"
        << report() << dialogs.size();
    EXPECT_EQ(view->get_text(shell::TextVar::file_path), file);
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(Win32Drop, ThePathLabelComesRightBeforeTheEntry) {
    // Screen readers name an edit control after the label before it.
    EXPECT_EQ(::GetWindow(control("file_entry"), GW_HWNDPREV), control("path_label"));
}

TEST_F(Win32Drop, AssistiveToolsNameTheEntryAndTheReport) {
    const struct {
        const char* role;
        std::string name;
    } cases[] = {{"file_entry", shell::kPathLabelText}, {"results_text", shell::kResultsTitle}};
    for (const auto& c : cases) {
        // The entry's name comes from the label before it; the report's from
        // an annotation, which only Windows itself reads.
        if (c.name == shell::kResultsTitle && under_wine()) continue;
        IAccessible* acc = nullptr;
        ASSERT_EQ(::AccessibleObjectFromWindow(control(c.role), static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                               reinterpret_cast<void**>(&acc)),
                  S_OK);
        VARIANT self;
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        const HRESULT hr = acc->get_accName(self, &name);
        acc->Release();
        ASSERT_EQ(hr, S_OK) << c.role;
        const std::string got = name ? narrow(std::wstring(name, ::SysStringLen(name))) : std::string();
        ::SysFreeString(name);
        EXPECT_EQ(got, c.name) << c.role;
    }
    if (under_wine()) GTEST_SKIP() << "the report's name is an annotation, which wine does not read";
}

}  // namespace
}  // namespace quorvel::testing
