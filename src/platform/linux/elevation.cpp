// Inspect as administrator on Linux: the system's pkexec, by its full path,
// runs the installed quorvel-check that the polkit action names. Nothing is
// looked up on PATH (a folder of the user's there would decide what runs
// with the rights the user authenticates for), and nothing beside this
// program is run: a build tree's check is not what the action allows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/linux/elevation.h"
#include "platform/runner.h"

namespace quorvel::platform {
namespace {

// pkexec's own answer when the user dismissed or failed the prompt. Every
// other status is the check's, or a failure to run it, and is shown as such.
constexpr int kNotAuthorized = 126;

// How long the user may take to answer the prompt.
constexpr std::chrono::minutes kPromptBound{5};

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
    PkexecElevation(std::string pkexec, std::optional<std::string> check)
        : pkexec_(std::move(pkexec)), check_(std::move(check)) {}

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
                system_program_runner()->run_keeping_errors(pkexec_, {*check_, "--", path}, kPromptBound);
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
    std::string pkexec_;
    std::optional<std::string> check_;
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

std::shared_ptr<Elevation> pkexec_elevation(std::string pkexec, std::optional<std::string> check_program) {
    return std::make_shared<PkexecElevation>(std::move(pkexec), std::move(check_program));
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
