// The Windows file interface on Linux: a stub whose calls fail.
//
// Linux has no CreateFileW, and nothing here emulates it: the exclusive-open
// question is answered by the system's probe (probe.cpp), which asks the
// kernel and /proc directly. The interface stays so that the window keeps
// its member of that type, and so that tests can put a fake file interface
// in its place (probed through, probe_through.cpp). The stub keeps no state:
// every call fails the same way, on every thread.
#include "platform/kernel32.h"
#include "platform/linux/share_mode_probe.h"
#include "platform/probe.h"

namespace quorvel::platform {
namespace {

inline constexpr DWORD kCallNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED

class NoKernel32 final : public Kernel32 {
public:
    HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) override {
        return INVALID_HANDLE_VALUE;
    }
    BOOL CloseHandle(HANDLE) override { return 0; }
    DWORD last_error() const override { return kCallNotImplemented; }
    bool last_open_witnessed() const override { return false; }
};

}  // namespace

std::shared_ptr<Kernel32> bind_kernel32() { return std::make_shared<NoKernel32>(); }

// The system's file interface stands for the system's probe; a test's fake
// is probed through.
std::shared_ptr<ExclusiveProbe> system_probe(std::shared_ptr<Kernel32> kernel32) {
    if (dynamic_cast<NoKernel32*>(kernel32.get()) != nullptr) return linux_share_mode_probe();
    return probe_through(std::move(kernel32));
}

}  // namespace quorvel::platform
