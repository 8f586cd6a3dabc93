// Inspect as administrator on Windows: this program started again with the
// path, elevated ("runas"); once its window has started, it answers instead.
#include <windows.h>

#include <shellapi.h>

#include "platform/command_line.h"
#include "platform/elevation.h"
#include "platform/text.h"
#include "platform/windows/unique_handle.h"

namespace quorvel::platform {
namespace {

// Starts this program's own executable again through the shell's "runas" verb, with "-- " and the
// quoted path as its parameters. If ShellExecuteExW fails with ERROR_CANCELLED, the result is
// declined; any other failure is failed, with the error code in the message. On success it waits
// up to ten seconds for the new process to sit idle awaiting input, then reports taken_over.
// system_elevation makes a new instance on each call.
class RunasElevation final : public Elevation {
public:
    bool available() override { return true; }

    ElevatedInspection inspect(const std::string& path) override {
        ElevatedInspection answer;
        std::wstring self(32768, L'\0');
        const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        self.resize(n);
        const std::u16string wide = to_utf16("-- " + quote_windows_argument(path));
        const std::wstring parameters(wide.begin(), wide.end());
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // NOCLOSEPROCESS hands back hProcess, which UniqueHandle then owns. NOASYNC makes the call
        // finish the launch before it returns.
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
        info.lpVerb = L"runas";
        info.lpFile = self.c_str();
        info.lpParameters = parameters.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!::ShellExecuteExW(&info)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_CANCELLED) {
                answer.outcome = ElevatedInspection::Outcome::declined;
            } else {
                answer.outcome = ElevatedInspection::Outcome::failed;
                answer.message = "could not start Quorvel elevated (error " + std::to_string(code) + ")";
            }
            return answer;
        }
        const win::UniqueHandle process(info.hProcess);
        // Its window is up once it waits for input.
        if (process) ::WaitForInputIdle(process.get(), 10000);
        answer.outcome = ElevatedInspection::Outcome::taken_over;
        return answer;
    }
};

}  // namespace

std::shared_ptr<Elevation> system_elevation() { return std::make_shared<RunasElevation>(); }

}  // namespace quorvel::platform
