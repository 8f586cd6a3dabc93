#include "platform/handle_close.h"

#include "platform/errors.h"

namespace quorvel::platform {

bool same_handle(const HandleFacts& then, const HandleFacts& now) {
    if (then.granted_access != now.granted_access) return false;
    const bool objects = then.object != 0 && now.object != 0;
    if (objects && then.object != now.object) return false;
    const bool files = then.id && now.id;
    if (files && *then.id != *now.id) return false;
    return objects || files;
}

namespace {

// The system's answer to a close is not the outcome: a handle protected from
// closing stays open although the close reports success, and a close that
// reports failure may have closed it all the same. What the value names
// afterwards decides.
HandleClosing close_and_look(HandleOwner& owner, std::uint64_t value, const HandleFacts& seen) {
    owner.close(value);
    const auto after = owner.look(value);
    if (!after) return HandleClosing::closed;
    // What it names now cannot be told: never called closed on a guess.
    if (after->object == 0 && !after->id) return HandleClosing::refused;
    return same_handle(seen, *after) ? HandleClosing::refused : HandleClosing::closed;
}

}  // namespace

std::vector<HandleClosing> close_same_handles(HandleOwner& owner, std::uint64_t start_time,
                                              const std::vector<Hold>& holds) {
    std::vector<HandleClosing> out(holds.size(), HandleClosing::not_a_handle);
    const auto started = owner.start_time();
    const bool same_process = started && *started == start_time;
    for (std::size_t i = 0; i < holds.size(); ++i) {
        const Hold& hold = holds[i];
        if (!hold.closable() || hold.how != HoldKind::descriptor) continue;
        if (!same_process) {
            out[i] = HandleClosing::changed;
            continue;
        }
        const auto value = static_cast<std::uint64_t>(static_cast<std::uint32_t>(*hold.fd));
        const auto now = owner.look(value);
        if (!now) out[i] = HandleClosing::gone;
        else if (!same_handle(*hold.handle, *now)) out[i] = HandleClosing::changed;
        else out[i] = close_and_look(owner, value, *hold.handle);
    }
    return out;
}

std::vector<HandleClosing> ProcessFacility::close_handles(Pid /*pid*/, std::uint64_t /*start_time*/,
                                                          const std::vector<Hold>& /*holds*/) {
    throw PlatformError(kClosingUnavailableText);
}

}  // namespace quorvel::platform
