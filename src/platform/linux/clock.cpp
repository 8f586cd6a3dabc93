/*
 * Converts a time to local calendar fields with the thread-safe localtime_r.
 */
#include "platform/clock.h"

namespace quorvel::platform {

std::tm local_time(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

}  // namespace quorvel::platform
