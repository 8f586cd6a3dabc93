// Windows share-mode semantics on Linux, for the exclusive-open probe.
//
// An open fails when the target is missing; when it is a directory and
// FILE_FLAG_BACKUP_SEMANTICS is not given; when this user may not have the
// requested access (mode bits, a file with no write bit at all, which is
// what Windows calls read-only, a read-only mount, an immutable file):
// ERROR_ACCESS_DENIED or ERROR_WRITE_PROTECT; or, unless every kind of
// sharing is allowed, when any other process holds the file (an open
// descriptor to it, a file-backed mapping of it, or, for a directory, a
// working directory or root at it): ERROR_SHARING_VIOLATION. Access is
// checked before sharing, as on Windows.
//
// What the file system says (the lookup, the access check, the kernel's own
// witness) comes with the target (target.h), looked up where a stuck call
// cannot hold us. Who holds it comes from the one scan of /proc
// (holder_scan.h), which the probe hands to discovery with its answer. For a
// regular file that this user owns (or with CAP_LEASE) the kernel answers
// first: a write lease can be taken only when no other open file of it
// exists anywhere; for a block device, an exclusive open fails while the
// kernel has it claimed (mounted).
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kernel32.h"
#include "platform/linux/holder_scan.h"
#include "platform/probe.h"
#include "platform/text.h"

namespace quorvel::platform {
namespace {

constexpr DWORD kShareAll = 0x1 | 0x2 | 0x4;  // read | write | delete

thread_local DWORD t_last_error = 0;
thread_local bool t_witnessed = false;

// The share-mode probe over a looked-up target.
OpenProbe emulate(const Target& target, const ScanControl& control, bool check_sharing) {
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
    if (!check_sharing) return out;
    switch (target.facts.witness) {
        case OpenFacts::Witness::held:
            out.verdict = OpenVerdict::held;
            out.witnessed = true;
            return out;
        case OpenFacts::Witness::free: out.witnessed = true; return out;
        case OpenFacts::Witness::none: break;
    }
    out.scan = linux_scan::scan(linux_scan::query_for(target), control);
    const Pid self = ::getpid();
    for (const auto& holder : out.scan->holders)
        if (holder.itself && holder.pid != self) out.verdict = OpenVerdict::held;
    return out;
}

class LinuxProbe final : public ExclusiveProbe {
public:
    OpenProbe probe(const Target& target, const ScanControl& control) override {
        return emulate(target, control, true);
    }
};

class LinuxKernel32 final : public Kernel32 {
public:
    HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                       DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) override {
        t_witnessed = false;
        if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING) return fail(ERROR_INVALID_PARAMETER);
        const std::string path = to_utf8(std::u16string(lpFileName));
        Target target;
        try {
            target = resolve_target_here(path);
        } catch (const TargetMissing&) {
            return fail(ERROR_FILE_NOT_FOUND);
        } catch (const std::exception&) {
            return fail(ERROR_ACCESS_DENIED);
        }
        if (target.folder() && (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0)
            return fail(ERROR_ACCESS_DENIED);
        // Only the access asked for is checked.
        if ((dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE)) == 0) target.facts = OpenFacts{};
        if ((dwDesiredAccess & GENERIC_WRITE) == 0 && target.facts.access_error != 0) target.facts = OpenFacts{};
        const OpenProbe probe =
            emulate(target, ScanControl::within(kScanBound), (dwShareMode & kShareAll) != kShareAll);
        t_witnessed = probe.witnessed;
        switch (probe.verdict) {
            case OpenVerdict::held: return fail(ERROR_SHARING_VIOLATION);
            case OpenVerdict::access: return fail(ERROR_ACCESS_DENIED);
            case OpenVerdict::write_protected: return fail(ERROR_WRITE_PROTECT);
            case OpenVerdict::free: break;
        }
        auto handle = std::make_unique<FileId>(target.id.value_or(FileId{}));
        const HANDLE key = handle.get();
        std::lock_guard lock(mutex_);
        open_.emplace(key, std::move(handle));
        return key;
    }

    BOOL CloseHandle(HANDLE hObject) override {
        std::lock_guard lock(mutex_);
        return open_.erase(hObject) == 0 ? 0 : 1;
    }

    DWORD last_error() const override { return t_last_error; }
    bool last_open_witnessed() const override { return t_witnessed; }

private:
    static HANDLE fail(DWORD code) {
        t_last_error = code;
        return INVALID_HANDLE_VALUE;
    }

    std::mutex mutex_;
    std::unordered_map<HANDLE, std::unique_ptr<FileId>> open_;  // the handles given out and not closed
};

}  // namespace

std::shared_ptr<Kernel32> bind_kernel32() { return std::make_shared<LinuxKernel32>(); }

std::shared_ptr<ExclusiveProbe> system_probe(std::shared_ptr<Kernel32> kernel32) {
    if (std::dynamic_pointer_cast<LinuxKernel32>(kernel32)) return std::make_shared<LinuxProbe>();
    return probe_through(std::move(kernel32));
}

}  // namespace quorvel::platform
