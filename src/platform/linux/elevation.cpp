// Inspect as administrator on Linux: pkexec runs the quorvel-check installed
// beside this program, which the polkit action names by its full path.
#include <fcntl.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/linux/elevation.h"
#include "platform/linux/proc.h"
#include "platform/runner.h"

namespace quorvel::platform {
namespace {

// pkexec's own answer when the user dismissed or failed the prompt. Every
// other status is the check's, or a failure to run it, and is shown as such.
constexpr int kNotAuthorized = 126;

// How long the user may take to answer the prompt.
constexpr std::chrono::minutes kPromptBound{5};

// pkexec as the runner finds it: one that the runner would not start is
// no way to elevate.
bool have_pkexec() {
    try {
        find_program("pkexec");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// quorvel-check beside this program's own executable.
std::string sibling_check() {
    const auto exe = linux_proc::read_link_at(AT_FDCWD, "/proc/self/exe");
    if (!exe) return {};
    const std::size_t slash = exe->rfind('/');
    return exe->substr(0, slash + 1) + "quorvel-check";
}

class PkexecElevation final : public Elevation {
public:
    explicit PkexecElevation(std::string check) : check_(std::move(check)) {}

    bool available() override { return have_pkexec() && ::access(check_.c_str(), X_OK) == 0; }

    ElevatedInspection inspect(const std::string& path) override {
        ElevatedInspection answer;
        const std::string& check = check_;
        try {
            const RunResult run =
                system_program_runner()->run_keeping_errors("pkexec", {check, "--", path}, kPromptBound);
            answer.exit_status = run.exit_status;
            if (run.exit_status == kNotAuthorized) {
                answer.outcome = ElevatedInspection::Outcome::declined;
                return answer;
            }
            answer.outcome = ElevatedInspection::Outcome::report;
            answer.report = run.output;
            answer.message = decode_system_text(run.errors);
        } catch (const std::exception& e) {
            answer.outcome = ElevatedInspection::Outcome::failed;
            answer.message = e.what();
        }
        return answer;
    }

private:
    std::string check_;
};

}  // namespace

std::shared_ptr<Elevation> pkexec_elevation(std::string check_program) {
    return std::make_shared<PkexecElevation>(std::move(check_program));
}

std::shared_ptr<Elevation> system_elevation() { return pkexec_elevation(sibling_check()); }

}  // namespace quorvel::platform
