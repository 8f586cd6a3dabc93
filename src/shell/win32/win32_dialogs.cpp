// Message boxes and the system's file and folder dialogs, each owned by the
// main window.
#include <windows.h>

#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "shell/win32/win32_question.h"
#include "shell/win32/win32_resources.h"
#include "shell/win32/win32_view.h"

namespace quorvel::shell::win32 {
namespace {

UINT box_style(DialogRequest::Kind kind) {
    switch (kind) {
        case DialogRequest::Kind::info: return MB_OK | MB_ICONINFORMATION;
        case DialogRequest::Kind::warning: return MB_OK | MB_ICONWARNING;
        default: return MB_OK | MB_ICONERROR;
    }
}

// COM for the duration of one dialog, on the calling (UI) thread.
class ComScope {
public:
    ComScope() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (ok_) ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool ok_;
};

template <typename T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

// The folder picker of Vista and later. Returns false when the dialog could
// not be shown at all (no such COM class), true otherwise with `path` empty
// on cancel.
bool pick_folder_modern(HWND owner, const std::wstring& title, std::wstring& path) {
    Released<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog.p))))
        return false;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.p->GetOptions(&options);
    dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
    dialog.p->SetTitle(title.c_str());
    const HRESULT shown = dialog.p->Show(owner);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return true;
    if (FAILED(shown)) return false;
    Released<IShellItem> item;
    if (FAILED(dialog.p->GetResult(&item.p))) return true;
    PWSTR name = nullptr;
    if (SUCCEEDED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name) {
        path = name;
        ::CoTaskMemFree(name);
    }
    return true;
}

std::wstring pick_folder_classic(HWND owner, const std::wstring& title) {
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE list = ::SHBrowseForFolderW(&info);
    if (!list) return {};
    std::wstring path(MAX_PATH * 4, L'\0');
    const bool ok = ::SHGetPathFromIDListEx(list, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
    ::CoTaskMemFree(list);
    if (!ok) return {};
    path.resize(path.find(L'\0'));
    return path;
}

std::string open_file(HWND owner, const std::string& title, const std::vector<FileFilter>& filters) {
    const std::wstring filter = win32_filter_string(filters);
    const std::wstring wide_title = widen(title);
    // Long paths fit: the buffer is the longest path the system allows.
    std::wstring file(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = wide_title.c_str();
    // The current directory stays as it was: relative paths typed later must
    // mean what they meant before the dialog.
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!::GetOpenFileNameW(&ofn)) return {};
    file.resize(file.find(L'\0'));
    return narrow(file);
}

}  // namespace

DialogAnswer Win32View::show_modal(const DialogRequest& request) {
    DialogAnswer answer;
    switch (request.kind) {
        case DialogRequest::Kind::open_file: answer.path = open_file(hwnd_, request.title, request.filters); break;
        case DialogRequest::Kind::directory: {
            const ComScope com;
            const std::wstring title = widen(request.title);
            std::wstring path;
            if (!pick_folder_modern(hwnd_, title, path)) path = pick_folder_classic(hwnd_, title);
            answer.path = narrow(path);
            break;
        }
        case DialogRequest::Kind::question: answer.yes = ask_question(hwnd_, request.title, request.text); break;
        default:
            ::MessageBoxW(hwnd_, widen(request.text).c_str(), widen(request.title).c_str(), box_style(request.kind));
            break;
    }
    return answer;
}

}  // namespace quorvel::shell::win32
