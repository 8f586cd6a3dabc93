// Inspect as administrator on Linux: the system's pkexec, by its full path,
// runs the installed quorvel-check that the polkit action names. Nothing is
// looked up on PATH (a folder of the user's there would decide what runs
// with the rights the user authenticates for), and nothing beside this
// program is run: a build tree's check is not what the action allows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/errors.h"
#include "platform/linux/elevation.h"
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

// Where polkit reads its actions from, and the system's pkexec.
const char* const kActionFiles[] = {"/usr/share/polkit-1/actions/org.quorvel.Quorvel.inspect.policy",
                                    "/etc/polkit-1/actions/org.quorvel.Quorvel.inspect.policy"};
const char* const kSystemPkexec = "/usr/bin/pkexec";

bool executable(const std::string& path) {
    struct stat st {};
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

class PkexecElevation final : public Elevation {
public:
    PkexecElevation(std::string pkexec, std::optional<std::string> check, std::chrono::milliseconds prompt_bound)
        : pkexec_(std::move(pkexec)), check_(std::move(check)), prompt_bound_(prompt_bound) {}

    bool available() override { return executable(pkexec_); }

    ElevatedInspection inspect(const std::string& path) override {
        ElevatedInspection answer;
        if (!check_) {
            answer.outcome = ElevatedInspection::Outcome::failed;
            answer.message = kNeedsInstalledText;
            return answer;
        }
        try {
            const RunResult run =
                system_program_runner()->run_keeping_errors(pkexec_, {*check_, "--", path}, prompt_bound_);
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
    std::string pkexec_;
    std::optional<std::string> check_;
    std::chrono::milliseconds prompt_bound_;
};

}  // namespace

std::optional<std::string> action_program(const std::string& policy) {
    const std::string key = "org.freedesktop.policykit.exec.path";
    const std::size_t at = policy.find(key);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t open = policy.find('>', at);
    const std::size_t close = open == std::string::npos ? open : policy.find('<', open);
    if (close == std::string::npos) return std::nullopt;
    std::string program = policy.substr(open + 1, close - open - 1);
    const std::size_t first = program.find_first_not_of(" \t\n");
    const std::size_t last = program.find_last_not_of(" \t\n");
    if (first == std::string::npos) return std::nullopt;
    program = program.substr(first, last - first + 1);
    if (program.empty() || program[0] != '/') return std::nullopt;
    return program;
}

std::shared_ptr<Elevation> pkexec_elevation(std::string pkexec, std::optional<std::string> check_program,
                                            std::chrono::milliseconds prompt_bound) {
    return std::make_shared<PkexecElevation>(std::move(pkexec), std::move(check_program), prompt_bound);
}

std::shared_ptr<Elevation> system_elevation() {
    std::optional<std::string> check;
    for (const char* file : kActionFiles) {
        std::ifstream in(file);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        check = action_program(text.str());
        if (check && executable(*check)) break;
        check.reset();
    }
    return pkexec_elevation(kSystemPkexec, check);
}

}  // namespace quorvel::platform
