// Remote holders on Windows: the opens of this machine's Server service, or
// of the file server the target's share lies on, each asked on a thread of
// its own within the scan's bound.
#include "platform/remote.h"

#include <algorithm>
#include <mutex>

#include "platform/windows/file_server.h"
#include "platform/windows/thread.h"

namespace quorvel::platform {
namespace {

class WindowsRemoteSources final : public RemoteSources {
public:
    explicit WindowsRemoteSources(win::RemoteCalls calls) : calls_(std::move(calls)) {}

    RemoteLook look(const Target& target, const RemoteQuery& query, const ScanControl& control) override {
        // What the thread learns stays its own until it is done: a server
        // that does not answer keeps only that.
        struct Shared {
            std::mutex mutex;
            win::ServerPlan plan;
            RemoteLook look;
        };
        auto shared = std::make_shared<Shared>();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(control.deadline - std::chrono::steady_clock::now());
        const auto bound = std::clamp(left, kLeast, std::chrono::milliseconds(kTargetBound));
        // The worker stops at its next call or page once it is left behind
        // or its time is up: a server that answers slowly page after page
        // is never read on for nobody.
        const auto until = std::chrono::steady_clock::now() + bound;
        bool finished = false;
        try {
            finished = win::run_bounded(
                [shared, target, query, until, calls = calls_](const std::atomic<bool>& abandoned) {
                    const win::StopAsked stop = [&abandoned, until] {
                        return abandoned.load() || std::chrono::steady_clock::now() >= until;
                    };
                    const win::ServerPlan plan = win::plan_server_look(target, query, calls);
                    {
                        std::lock_guard lock(shared->mutex);
                        shared->plan = plan;
                    }
                    if (abandoned) return;
                    RemoteLook look = win::ask_server(plan, target, query, calls, stop);
                    std::lock_guard lock(shared->mutex);
                    shared->look = std::move(look);
                },
                bound);
        } catch (const std::exception& e) {
            RemoteLook failed;
            failed.unread.push_back(std::string("the file server's open files could not be read (") + e.what() + ")");
            return failed;
        }
        std::lock_guard lock(shared->mutex);
        if (!finished) return win::server_not_answering(shared->plan, query);
        return shared->look;
    }

    HandleClosing close(const Remote& open) override {
        if (!open.closable()) return HandleClosing::not_a_handle;
        auto outcome = std::make_shared<HandleClosing>(HandleClosing::refused);
        try {
            const bool finished =
                win::run_bounded([outcome, open, calls = calls_](
                                     const std::atomic<bool>&) { *outcome = win::close_server_open(open, calls); },
                                 std::chrono::milliseconds(kTargetBound));
            if (!finished) return HandleClosing::refused;
        } catch (const std::exception&) {
            return HandleClosing::refused;
        }
        return *outcome;
    }

private:
    // A server is given at least this long, even when the scan used its time.
    static constexpr std::chrono::milliseconds kLeast{500};
    win::RemoteCalls calls_;
};

}  // namespace

std::shared_ptr<RemoteSources> system_remote_sources() {
    return std::make_shared<WindowsRemoteSources>(win::system_remote_calls());
}

}  // namespace quorvel::platform
