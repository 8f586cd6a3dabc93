// The exclusive-open probe: can the target be opened for reading and writing
// with no sharing right now, and if not, why.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/kernel32.h"
#include "platform/processes.h"
#include "platform/target.h"

namespace quorvel::platform {

enum class OpenVerdict { free, held, access, write_protected };

// The exclusive open failed for a reason that says nothing of holders (a
// device that is not ready, a network that does not answer): its words.
struct OpenFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct OpenProbe {
    OpenVerdict verdict = OpenVerdict::free;
    // The kernel itself decided (the real exclusive open on Windows, a
    // write lease or an exclusive device open on Linux), so processes that
    // could not be inspected cannot change the answer.
    bool witnessed = false;
    // The scan the probe made to decide, when it made one: discovery takes
    // it over instead of scanning again.
    std::optional<HolderScan> scan;
};

class ExclusiveProbe {
public:
    virtual ~ExclusiveProbe() = default;
    // Throws for a failure of the probe itself (not for an open refused for
    // sharing or access): TargetMissing when the name names nothing,
    // OpenFailed for any other refusal.
    virtual OpenProbe probe(const Target& target, const ScanControl& control) = 0;
    // Only what a kernel witness says of whether another process has the
    // target open (held or free, `witnessed` set), at the cost of an open
    // and never of a scan; absent where no witness can settle it (a folder,
    // a file that may not be opened for writing, a file we may not lease).
    // By default the witness the lookup brought (OpenFacts::witness).
    virtual std::optional<OpenProbe> witness(const Target& target);
};

// The probe through a Windows-shaped file interface: CreateFileW with
// GENERIC_READ | GENERIC_WRITE, share mode 0 and OPEN_EXISTING (a folder
// with FILE_FLAG_BACKUP_SEMANTICS), the handle closed at once. Makes no scan.
// A refusal is read by open_refusal(): only a conflict with another open is
// "held".
std::shared_ptr<ExclusiveProbe> probe_through(std::shared_ptr<Kernel32> kernel32);

// The system's probe for `kernel32`: where it is this system's own file
// interface, the system's best probe (on Linux the share-mode emulation with
// its scan); any other (a test's fake) is probed through.
std::shared_ptr<ExclusiveProbe> system_probe(std::shared_ptr<Kernel32> kernel32);

}  // namespace quorvel::platform
