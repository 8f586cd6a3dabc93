// The exclusive-open probe on Linux: Windows share-mode semantics answered
// without opening the target.
//
// An open for reading and writing with no sharing fails when this user may
// not have that access (mode bits, a file with no write bit at all, which is
// what Windows calls read-only, a read-only mount, an immutable file), or
// when any process holds the file (an open descriptor to it, a file-backed
// mapping of it, or, for a directory, a working directory or root at it).
// Access is checked before sharing, as on Windows.
//
// What the file system says (the lookup, the access check, the kernel's own
// witness) comes with the target (target.h), looked up where a stuck call
// cannot hold us. Who holds it comes from the one scan of /proc
// (holder_scan.h), which the probe hands to discovery with its answer. For a
// regular file that this user owns (or with CAP_LEASE) the kernel answers
// first: a write lease can be taken only when no other open file of it
// exists anywhere; for a block device, an exclusive open fails while the
// kernel has it claimed (mounted).
//
// The probe reports what it saw, this process included: whether a hold of
// ours is no hold is decided above the platform, for every system alike.
#include <cerrno>

#include "platform/linux/kernel_scan.h"
#include "platform/linux/share_mode_probe.h"
#include "platform/probe.h"

namespace quorvel::platform {
namespace {

class LinuxProbe final : public ExclusiveProbe {
public:
    OpenProbe probe(const Target& target, const ScanControl& control) override {
        OpenProbe out;
        const int access = target.facts.access_error;
        if (access == EROFS) {
            out.verdict = OpenVerdict::write_protected;
            return out;
        }
        if (access == ETXTBSY) {  // a program is running from it
            out.verdict = OpenVerdict::held;
            out.witnessed = true;
            return out;
        }
        if (access != 0 || target.facts.read_only) {
            out.verdict = OpenVerdict::access;
            return out;
        }
        switch (target.facts.witness) {
            case OpenFacts::Witness::held:
                out.verdict = OpenVerdict::held;
                out.witnessed = true;
                return out;
            case OpenFacts::Witness::free: out.witnessed = true; return out;
            case OpenFacts::Witness::none: break;
        }
        out.scan = linux_kernel_scan::scan_holders(target, control);
        for (const auto& holder : out.scan->holders)
            if (holder.itself) out.verdict = OpenVerdict::held;
        return out;
    }
};

}  // namespace

std::shared_ptr<ExclusiveProbe> linux_share_mode_probe() { return std::make_shared<LinuxProbe>(); }

}  // namespace quorvel::platform
