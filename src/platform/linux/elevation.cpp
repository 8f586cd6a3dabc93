// Inspect as administrator on Linux: pkexec runs the quorvel-check installed
// beside this program, which the polkit action names by its full path.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/errors.h"
#include "platform/linux/elevation.h"
#include "platform/linux/proc.h"
#include "platform/runner.h"

namespace quorvel::platform {
namespace {

// pkexec's own answer when the user dismissed the prompt.
constexpr int kDismissed = 126;
// pkexec's answer when it could not run the command: among those, rights
// refused (a wrong password, a policy that denies them) say so in its own
// words. Every other status is the check's, or a failure to run it, and is
// shown as such.
constexpr int kNotRun = 127;
constexpr std::string_view kNotAuthorized = "Error executing command as another user: Not authorized";

// "5 minutes", "90 seconds".
std::string duration_text(std::chrono::milliseconds bound) {
    using namespace std::chrono;
    if (bound >= minutes(1) && bound % minutes(1) == milliseconds(0)) {
        const auto n = duration_cast<minutes>(bound).count();
        return std::to_string(n) + (n == 1 ? " minute" : " minutes");
    }
    const auto n = std::max<long long>(1, static_cast<long long>(duration_cast<seconds>(bound).count()));
    return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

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
    PkexecElevation(std::string check, std::chrono::milliseconds prompt_bound)
        : check_(std::move(check)), prompt_bound_(prompt_bound) {}

    bool available() override { return have_pkexec() && ::access(check_.c_str(), X_OK) == 0; }

    ElevatedInspection inspect(const std::string& path) override {
        ElevatedInspection answer;
        const std::string& check = check_;
        try {
            const RunResult run =
                system_program_runner()->run_keeping_errors("pkexec", {check, "--", path}, prompt_bound_);
            answer.exit_status = run.exit_status;
            if (run.exit_status == kDismissed ||
                (run.exit_status == kNotRun && run.errors.compare(0, kNotAuthorized.size(), kNotAuthorized) == 0)) {
                answer.outcome = ElevatedInspection::Outcome::declined;
                return answer;
            }
            answer.outcome = ElevatedInspection::Outcome::report;
            answer.report = run.output;
            answer.message = decode_system_text(run.errors);
        } catch (const TimeoutExpired&) {
            // Nobody answered: pkexec and its prompt are ended by now.
            answer.outcome = ElevatedInspection::Outcome::declined;
            answer.message =
                "The prompt for administrator rights was not answered within " + duration_text(prompt_bound_) + ".";
        } catch (const std::exception& e) {
            answer.outcome = ElevatedInspection::Outcome::failed;
            answer.message = e.what();
        }
        return answer;
    }

private:
    std::string check_;
    std::chrono::milliseconds prompt_bound_;
};

}  // namespace

std::shared_ptr<Elevation> pkexec_elevation(std::string check_program, std::chrono::milliseconds prompt_bound) {
    return std::make_shared<PkexecElevation>(std::move(check_program), prompt_bound);
}

std::shared_ptr<Elevation> system_elevation() { return pkexec_elevation(sibling_check(), kPromptBound); }

}  // namespace quorvel::platform
