// The system's own words for an error code.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::platform::win {

// On one line, without the line break the system ends it with ("The
// parameter is incorrect."); the network's codes (2100-2999) from its own
// message table. Empty where it has none.
std::string system_message(std::uint32_t code);

}  // namespace quorvel::platform::win
