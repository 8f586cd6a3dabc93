// The real Windows file interface, for the exclusive-open probe.
//
// Our header comes before <windows.h>: that header defines GENERIC_READ,
// INVALID_HANDLE_VALUE and friends as macros.
#include "platform/kernel32.h"
#include "platform/probe.h"

#include <windows.h>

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

private:
    static thread_local DWORD t_last_error;
};

thread_local DWORD WindowsKernel32::t_last_error = 0;

}  // namespace

std::shared_ptr<Kernel32> bind_kernel32() { return std::make_shared<WindowsKernel32>(); }

// The real exclusive open is the probe on Windows.
std::shared_ptr<ExclusiveProbe> system_probe(std::shared_ptr<Kernel32> kernel32) {
    return probe_through(std::move(kernel32));
}

}  // namespace quorvel::platform
