// The calendar time of the machine. Each system folder (linux/, windows/)
// defines this in its clock.cpp.
#pragma once

#include <ctime>

namespace quorvel::platform {

// `when` in the machine's local time zone; safe on any thread.
std::tm local_time(std::time_t when);

}  // namespace quorvel::platform
