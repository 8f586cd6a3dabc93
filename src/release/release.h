// Force release: the texts of its dialogs and the loop that ends holders.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "analysis/process_info.h"
#include "platform/processes.h"

namespace quorvel::release {

inline constexpr std::chrono::milliseconds kGracePeriod{5000};
// How long a killed process may take to be seen gone before we stop counting
// it as ended.
inline constexpr std::chrono::milliseconds kKillWait{2000};

// The status line while a release runs, and after each holder.
inline const std::string kReleasingText = "⏳ Releasing lock...";
std::string progress_text(int done, int total);

inline const std::string kNotLockedText = "File/folder is not locked or no locking processes found.";
inline const std::string kNothingEndedText =
    "⚠️ No processes were terminated.\n\n"
    "The file/folder may still be locked by:\n"
    "• System processes\n"
    "• Processes with higher privileges\n"
    "• Processes that couldn't be accessed";

// The warning when every holder is a process whose end stops the system.
inline const std::string kOnlySystemText =
    "The file/folder is held only by system processes, which Quorvel does not end.";

// The refusals when no local process holds the target: users of other
// machines (a Windows file server's opens can be closed instead), or the
// kernel itself.
inline const std::string kOnlyNetworkText =
    "The file/folder is held only over the network. Quorvel does not end other machines' programs.";
inline const std::string kUseCloseHandlesText = "Use Close Handles to close the network opens.";
std::string only_kernel_text(const std::vector<std::string>& uses);

// "alice from WS-7 over SMB": a user of another machine.
std::string remote_user_text(const platform::Remote& remote);

// How the question marks a holder this program runs under, and one whose
// service the login session is made of.
inline const std::string kAncestorText = "this program runs under it: ending it may end this program and its session";
inline const std::string kEndsSessionText = "ending it ends the session";

// Those of `holders` whose end does not stop the system
// (ProcessFacility::is_system_critical), in list order: what the loops
// below may touch, whatever list their caller planned with.
lock_info endable(platform::ProcessFacility& processes, const lock_info& holders);

// "• name (PID: n)" and how ending it reaches beyond it: this program runs
// under it (process_info::ancestor), it serves other machines, it runs as
// a service.
std::string holder_line(const process_info& holder);

// The yes/no question listing the holders about to be ended (`list`, their
// lines) and, after a blank line, the system processes that will not be;
// `left`: what else is left (paragraphs, each after a blank line). When
// anything is left, the question does not promise to release the lock.
std::string confirmation_text(const lock_info& holders, const lock_info& spared = {});
std::string confirmation_text(const std::string& list, const lock_info& spared, const std::string& left);

// The success message after `count` (> 0) processes were ended and the
// target was seen free.
std::string success_text(int count);

// The warning after `count` (> 0) processes were ended while the target is
// still locked.
std::string still_locked_text(int count);

// What to add to that warning when a service that was ended holds the target
// again (its manager started it anew): one paragraph per service, with the
// command that stops it on this system; empty when none did.
std::string restarted_services_text(const lock_info& ended, const lock_info& holders_after);

// Called after each holder has been handled: `done` of `total`.
using Progress = std::function<void(int done, int total)>;

// What became of one holder: ended on the terminate request, or by force
// (the kill) after the grace period; skipped; or it outlived even the kill.
enum class Outcome { ended, killed, skipped, survived };
using EachOutcome = std::function<void(const process_info& holder, Outcome outcome)>;
inline bool ended(Outcome outcome) { return outcome == Outcome::ended || outcome == Outcome::killed; }

// While the grace period runs for a holder that has not left yet: the
// holder, its place in the list, and the whole seconds left before it is
// ended by force. Told once a second.
using Waiting = std::function<void(const process_info& holder, int index, int total, int seconds_left)>;

// The status line while a holder is waited for.
std::string waiting_text(const process_info& holder, int index, int total, int seconds_left);

// The line added to a release's outcome when some holders had to be ended by
// force: empty when none had.
std::string forced_text(const lock_info& forced, std::chrono::milliseconds grace);

// Ends each holder in order: the terminate request, then the kill if it has
// not exited within `grace`. A holder counts as ended only once it is seen
// gone (within `grace`, or within kKillWait of the kill). Leaves out, from
// the ending and from the total that `progress` is told, every process whose
// end stops the system. Skips, without counting, the program's own process,
// a record that carries no identity
// (start time), a process that is gone or was replaced by another with the
// same pid since the scan, and one we may not end. Returns how many were
// ended. Any other failure propagates and abandons the rest of the list.
// Blocks for up to `grace` plus kKillWait per holder.
// `each` hears what became of each holder, in order; `waiting`, when given,
// hears each second of a grace period that runs out.
int terminate_holders(platform::ProcessFacility& processes, const lock_info& holders,
                      std::chrono::milliseconds grace = kGracePeriod, const Progress& progress = {},
                      const EachOutcome& each = {}, const Waiting& waiting = {});

// --- Closing handles (where the system allows it) -----------------------------

// How many of `holder`'s holds (or all `holders`' holds) are handles a
// close can free.
int closable_handles(const process_info& holder);
int closable_handles(const lock_info& holders);

// The yes/no question before closing: one line per holder with its number
// of handles and, after a blank line, the system processes left alone.
std::string close_confirmation_text(const lock_info& holders, const lock_info& spared = {},
                                    const std::vector<platform::Remote>& network = {}, const std::string& left = "");

// The warning when no holder has a handle that can be closed.
inline const std::string kNoHandlesText =
    "None of these processes holds the file/folder through a handle that can be closed.";
// Added when what still holds the target is not a handle.
inline const std::string kUseForceReleaseText = "Use Force Release to end the processes that still hold it.";

// After closing: the target seen free, or still locked (and whether what
// holds it now is something handles cannot free: a working directory, a
// running program, a module or a mapping).
std::string closed_text(int handles, int processes);
std::string closed_still_locked_text(int handles, bool held_beyond_handles);

// Whether any of `holders` holds the target in a way no handle closes, or
// in a way nobody could say.
bool held_beyond_handles(const lock_info& holders);

struct ClosedHandles {
    int handles = 0;    // handles closed
    int processes = 0;  // processes in which at least one was
    int network = 0;    // a file server's network opens closed
};

// What became of each hold of each holder, in order.
using EachClosing = std::function<void(const process_info& holder, const Hold& hold, platform::HandleClosing outcome)>;

// Closes each holder's handles to the target in its process, leaving its
// process running. Leaves out the program's own process, a record without
// an identity (start time), and every process whose end stops the system;
// a handle whose value now names something else is not closed
// (ProcessFacility::close_handles). `progress` counts the holders handled.
ClosedHandles close_holder_handles(platform::ProcessFacility& processes, const lock_info& holders,
                                   const Progress& progress = {}, const EachClosing& each = {});

}  // namespace quorvel::release
