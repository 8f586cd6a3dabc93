// The real Windows file interface, for the exclusive-open probe.
//
// Our header comes before <windows.h>: that header defines GENERIC_READ,
// INVALID_HANDLE_VALUE and friends as macros.
#include "platform/kernel32.h"
#include "platform/probe.h"

#include <windows.h>

#include <string>

#include "platform/paths.h"
#include "platform/windows/system_message.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {
namespace {

class WindowsKernel32 final : public Kernel32 {
public:
    HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                       DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) override {
        // WCHAR is char16_t in our interface and wchar_t in the system's; both are
        // UTF-16 code units of the same size.
        const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(lpFileName), dwDesiredAccess, dwShareMode,
                                            static_cast<::LPSECURITY_ATTRIBUTES>(lpSecurityAttributes),
                                            dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
        // Kept per thread by the system itself; read it before anything else can overwrite it.
        t_last_error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
        return handle;
    }

    BOOL CloseHandle(HANDLE hObject) override { return ::CloseHandle(hObject); }

    DWORD last_error() const override { return t_last_error; }

    std::string error_text(DWORD code) const override { return win::system_message(code); }

private:
    static thread_local DWORD t_last_error;
};

thread_local DWORD WindowsKernel32::t_last_error = 0;

}  // namespace

std::shared_ptr<Kernel32> bind_kernel32() { return std::make_shared<WindowsKernel32>(); }

namespace {

// This process's working directory is a handle of its own on that folder,
// one that takes part in sharing: while we work in the folder (or below it)
// our own exclusive open of it fails. We step out to the folder's parent
// first; every target is absolute by now, so no later lookup depends on
// where we were.
void step_out_of(const Target& target) {
    std::wstring here(MAX_PATH, L'\0');
    DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data());
    if (n >= here.size()) {
        here.assign(n, L'\0');
        n = ::GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data());
    }
    if (n == 0 || n >= here.size()) return;
    here.resize(n);
    const std::string dir = win::narrow(here);
    const auto within = [&](const std::string& folder) {
        return paths::same_path(dir, folder) || paths::lies_below(dir, folder);
    };
    if (!within(target.absolute) && !(target.resolved && within(*target.resolved))) return;
    std::wstring parent = win::wide(target.absolute);
    const auto cut = parent.find_last_of(L"\\/");
    parent = cut == std::wstring::npos ? std::wstring() : parent.substr(0, cut + 1);
    if (parent.empty() || !::SetCurrentDirectoryW(parent.c_str())) {
        std::wstring system(MAX_PATH, L'\0');
        const UINT m = ::GetSystemDirectoryW(system.data(), MAX_PATH);
        if (m > 0 && m < MAX_PATH) ::SetCurrentDirectoryW(system.c_str());
    }
}

class OwnDirectoryAside final : public ExclusiveProbe {
public:
    explicit OwnDirectoryAside(std::shared_ptr<ExclusiveProbe> real) : real_(std::move(real)) {}
    OpenProbe probe(const Target& target, const ScanControl& control) override {
        if (target.folder()) step_out_of(target);
        return real_->probe(target, control);
    }
    std::optional<OpenProbe> witness(const Target& target) override { return real_->witness(target); }

private:
    std::shared_ptr<ExclusiveProbe> real_;
};

}  // namespace

// The real exclusive open is the probe on Windows; through the system's own
// file interface, with our own working directory out of the way.
std::shared_ptr<ExclusiveProbe> system_probe(std::shared_ptr<Kernel32> kernel32) {
    const bool own = dynamic_cast<WindowsKernel32*>(kernel32.get()) != nullptr;
    auto through = probe_through(std::move(kernel32));
    if (!own) return through;
    return std::make_shared<OwnDirectoryAside>(std::move(through));
}

}  // namespace quorvel::platform
