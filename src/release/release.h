// Force release: the texts of its dialogs and the loop that ends holders.
#pragma once

#include <chrono>
#include <string>

#include "analysis/process_info.h"
#include "platform/processes.h"

namespace quorvel::release {

inline constexpr std::chrono::milliseconds kGracePeriod{5000};

inline const std::string kNotLockedText = "File/folder is not locked or no locking processes found.";
inline const std::string kNothingEndedText =
    "⚠️ No processes were terminated.\n\n"
    "The file/folder may still be locked by:\n"
    "• System processes\n"
    "• Processes with higher privileges\n"
    "• Processes that couldn't be accessed";

// The yes/no question listing the holders about to be ended.
std::string confirmation_text(const lock_info& holders);

// The success message after `count` (> 0) processes were ended.
std::string success_text(int count);

// Ends each holder in order: the terminate request, then the kill if it has
// not exited within `grace`. Skips, without counting, the program's own
// process, a process that is gone or was replaced by another with the same
// pid since the scan, and one we may not end. Returns how many were ended.
// Any other failure propagates and abandons the rest of the list.
// Blocks for up to `grace` per holder.
int terminate_holders(platform::ProcessFacility& processes, const lock_info& holders,
                      std::chrono::milliseconds grace = kGracePeriod);

}  // namespace quorvel::release
