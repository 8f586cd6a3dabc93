#include "platform/probe.h"
#include "platform/text.h"

namespace quorvel::platform {
namespace {

class ProbeThrough final : public ExclusiveProbe {
public:
    explicit ProbeThrough(std::shared_ptr<Kernel32> kernel32) : kernel32_(std::move(kernel32)) {}

    // The open is the witness when the kernel itself answered it.
    std::optional<OpenProbe> witness(const Target& target) override {
        if (target.folder()) return std::nullopt;
        OpenProbe out;
        try {
            out = probe(target, ScanControl{});
        } catch (const OpenFailed&) {
            return std::nullopt;  // no witness: the analysis says what failed
        }
        if (!out.witnessed || (out.verdict != OpenVerdict::held && out.verdict != OpenVerdict::free))
            return std::nullopt;
        return out;
    }

    OpenProbe probe(const Target& target, const ScanControl&) override {
        const std::u16string name = to_utf16(target.absolute);
        const HANDLE handle =
            kernel32_->CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   target.folder() ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
        OpenProbe out;
        out.witnessed = kernel32_->last_open_witnessed();
        if (handle != INVALID_HANDLE_VALUE) {
            kernel32_->CloseHandle(handle);
            return out;
        }
        const DWORD error = kernel32_->last_error();
        switch (open_refusal(error)) {
            case OpenRefusal::held: out.verdict = OpenVerdict::held; break;
            case OpenRefusal::access: out.verdict = OpenVerdict::access; break;
            case OpenRefusal::write_protected: out.verdict = OpenVerdict::write_protected; break;
            // Gone since it was looked up, or a name the lookup could not
            // tell from a file: either way there is nothing to hold.
            case OpenRefusal::missing: throw TargetMissing(target.absolute);
            case OpenRefusal::other: {
                // A failure, never a verdict: it says nothing of who has it open.
                const std::string words = kernel32_->error_text(error);
                throw OpenFailed((words.empty() ? std::string("the system refused to open it") : words) + " (error " +
                                 std::to_string(error) + ")");
            }
        }
        return out;
    }

private:
    std::shared_ptr<Kernel32> kernel32_;
};

}  // namespace

std::optional<OpenProbe> ExclusiveProbe::witness(const Target& target) {
    if (target.folder()) return std::nullopt;
    OpenProbe out;
    out.witnessed = true;
    switch (target.facts.witness) {
        case OpenFacts::Witness::held: out.verdict = OpenVerdict::held; return out;
        case OpenFacts::Witness::free: return out;
        case OpenFacts::Witness::none: break;
    }
    return std::nullopt;
}

std::shared_ptr<ExclusiveProbe> probe_through(std::shared_ptr<Kernel32> kernel32) {
    return std::make_shared<ProbeThrough>(std::move(kernel32));
}

}  // namespace quorvel::platform
