// Windows reports no closes of a file to a bystander; the watch sleeps in
// steps of at most a second, so the caller checks again at least that often.
#include "platform/close_watch.h"

#include <windows.h>

namespace quorvel::platform {
namespace {

class PollingWatch : public CloseWatch {
public:
    void clear() override {}
    void wait(std::chrono::milliseconds timeout) override {
        if (timeout.count() <= 0) return;
        ::Sleep(static_cast<DWORD>(timeout.count() < 1000 ? timeout.count() : 1000));
    }
};

}  // namespace

std::unique_ptr<CloseWatch> watch_closes(const std::string&) { return std::make_unique<PollingWatch>(); }

}  // namespace quorvel::platform
