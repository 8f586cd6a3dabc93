#include "platform/clock.h"

namespace quorvel::platform {

std::tm local_time(std::time_t when) {
    std::tm local{};
    localtime_s(&local, &when);  // the Windows runtime has no localtime_r
    return local;
}

}  // namespace quorvel::platform
