// Runs an external program on Windows: found in the PATH folders by our own
// search, started by its full path with CreateProcessW (no shell, the
// standard argument quoting), standard output through an overlapped pipe read
// against one deadline, standard error to NUL, and a job object that ends
// the program and everything it started when we give up on it or it exits.
#include "platform/runner.h"
#include "platform/command_line.h"
#include "platform/deadline.h"
#include "platform/errors.h"

#include "platform/windows/win_util.h"

#include <atomic>
#include <optional>
#include <string>

namespace quorvel::platform {
namespace {

using win::UniqueHandle;

[[noreturn]] void fail(const std::string& what) {
    throw PlatformError(what + " (error " + std::to_string(::GetLastError()) + ")");
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line = win::wide(quote_windows_argument(program));
    for (const std::string& arg : args) line += L" " + win::wide(quote_windows_argument(arg));
    if (line.find(L'\0') != std::wstring::npos) throw PlatformError("an argument holds a NUL character");
    return line;
}

// Once the program has exited, we read what is still in the pipe for at most
// this long; whatever it left behind (and may still be writing) is ended then.
constexpr std::chrono::milliseconds kDrainAfterExit{50};

bool is_absolute_folder(const std::wstring& folder) {
    const bool drive = folder.size() >= 3 &&
                       ((folder[0] >= L'A' && folder[0] <= L'Z') || (folder[0] >= L'a' && folder[0] <= L'z')) &&
                       folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/');
    const bool unc =
        folder.size() >= 2 && (folder[0] == L'\\' || folder[0] == L'/') && (folder[1] == L'\\' || folder[1] == L'/');
    return drive || unc;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The full path of `program`. A name with a folder in it is taken as it
// stands. A bare name is looked up in the PATH folders only: the system's own
// search would look in the application's folder and the current folder
// first, where anyone who can write there could plant a program of that name.
std::wstring program_file(const std::string& program) {
    const std::wstring name = win::wide(program);
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring search(size, L'\0');
    if (size > 0) search.resize(::GetEnvironmentVariableW(L"PATH", search.data(), size));
    std::size_t start = 0;
    while (start < search.size()) {
        std::size_t end = search.find(L';', start);
        if (end == std::wstring::npos) end = search.size();
        std::wstring folder = search.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (!is_absolute_folder(folder)) continue;  // empty or relative: the current folder's business
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        const std::wstring candidate = folder + name;
        if (is_file(candidate)) return candidate;
    }
    throw ProgramNotFound(program + ": program not found");
}

DWORD remaining_ms(Clock::time_point deadline) { return static_cast<DWORD>(milliseconds_until(deadline)); }

// An inbound overlapped pipe (ours, not inherited) and its write end
// (inheritable, for the child). Anonymous pipes cannot be read with a
// time-out, so this is a named one with a name of its own.
std::pair<UniqueHandle, UniqueHandle> output_pipe() {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\quorvel-runner-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
    UniqueHandle read(
        ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
    if (!read) fail("cannot create a pipe");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueHandle write(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!write) fail("cannot open a pipe");
    return {std::move(read), std::move(write)};
}

UniqueHandle null_device(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueHandle h(
        ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!h) fail("cannot open NUL");
    return h;
}

// Ends the program's whole job (or the program alone when it could not be put
// in one) and waits briefly for it, so nothing of it outlives the call.
void end_all(HANDLE job, bool in_job, HANDLE process) {
    if (in_job) ::TerminateJobObject(job, 1);
    else ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 5000);
}

class WindowsProgramRunner final : public ProgramRunner {
public:
    int stream(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               const OutputSink& on_output) override {
        const auto deadline = Clock::now() + timeout;
        const std::wstring application = program_file(program);
        std::wstring line = command_line(program, args);
        auto [out_read, out_write] = output_pipe();
        const UniqueHandle in = null_device(GENERIC_READ);
        const UniqueHandle err = null_device(GENERIC_WRITE);

        // Only these three handles pass to the program, even while other
        // threads of ours start programs of their own.
        HANDLE inherited[] = {in.get(), out_write.get(), err.get()};
        SIZE_T attr_size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
        std::vector<unsigned char> attr_buf(attr_size);
        auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
        const bool have_list = attr_size > 0 && ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                               ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                           sizeof inherited, nullptr, nullptr);

        STARTUPINFOEXW si{};
        si.StartupInfo.cb = have_list ? sizeof si : sizeof si.StartupInfo;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = in.get();
        si.StartupInfo.hStdOutput = out_write.get();
        si.StartupInfo.hStdError = err.get();
        si.lpAttributeList = have_list ? attrs : nullptr;

        PROCESS_INFORMATION pi{};
        const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                            (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
        // The full path as the application name: no search of the system's.
        const BOOL started = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                              nullptr, &si.StartupInfo, &pi);
        const DWORD start_error = ::GetLastError();
        if (have_list) ::DeleteProcThreadAttributeList(attrs);
        if (!started) {
            if (start_error == ERROR_FILE_NOT_FOUND || start_error == ERROR_PATH_NOT_FOUND)
                throw ProgramNotFound(program + ": program not found");
            throw PlatformError("cannot start " + program + " (error " + std::to_string(start_error) + ")");
        }
        const UniqueHandle process(pi.hProcess), thread(pi.hThread);
        out_write.reset();  // the program holds the only write end now

        const UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
        bool in_job = false;
        if (job) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            in_job = ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
                     ::AssignProcessToJobObject(job.get(), process.get());
        }
        ::ResumeThread(thread.get());

        const auto end_program = [&] { end_all(job.get(), in_job, process.get()); };
        try {
            read_output(out_read.get(), process.get(), deadline, on_output);
        } catch (...) {
            end_program();
            throw;
        }
        if (::WaitForSingleObject(process.get(), remaining_ms(deadline)) != WAIT_OBJECT_0) {
            end_program();
            throw TimeoutExpired(program + " did not finish in time");
        }
        DWORD code = 0;
        if (!::GetExitCodeProcess(process.get(), &code)) {
            end_program();
            fail("cannot read the exit status of " + program);
        }
        // The program has exited: nothing it started outlives the call.
        if (in_job) ::TerminateJobObject(job.get(), 1);
        return static_cast<int>(code);
    }

private:
    // Reads until the end of output, or until kDrainAfterExit after the
    // program's exit when something it started still holds the pipe. Throws
    // on expiry or too much output; the caller ends the program then.
    static void read_output(HANDLE pipe, HANDLE process, Clock::time_point deadline, const OutputSink& on_output) {
        const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) fail("cannot create an event");
        std::optional<Clock::time_point> stop_reading;  // set once the program has exited
        std::size_t total = 0;
        char buf[64 * 1024];
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = event.get();
            ::ResetEvent(event.get());
            DWORD got = 0;
            BOOL ok = ::ReadFile(pipe, buf, sizeof buf, &got, &ov);
            if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
                bool give_up = false;
                for (;;) {
                    const HANDLE waits[] = {event.get(), process};
                    const DWORD count = stop_reading ? 1 : 2;
                    const DWORD woke = ::WaitForMultipleObjects(count, waits, FALSE,
                                                                remaining_ms(stop_reading ? *stop_reading : deadline));
                    if (woke == WAIT_OBJECT_0) break;
                    if (woke == WAIT_OBJECT_0 + 1) {
                        stop_reading = Clock::now() + kDrainAfterExit;
                        continue;
                    }
                    give_up = true;
                    break;
                }
                if (give_up) {
                    ::CancelIoEx(pipe, &ov);
                    ok = ::GetOverlappedResult(pipe, &ov, &got, TRUE);  // the buffer is ours again after this
                    if (ok && got > 0) on_output(std::string_view(buf, got));
                    if (stop_reading) return;  // exited; a leftover holds the pipe
                    throw TimeoutExpired("the program did not finish in time");
                }
                ok = ::GetOverlappedResult(pipe, &ov, &got, FALSE);
            }
            if (!ok) {
                const DWORD code = ::GetLastError();
                if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return;  // end of output
                if (code != ERROR_MORE_DATA)
                    throw PlatformError("cannot read the program's output (error " + std::to_string(code) + ")");
            }
            total += got;
            if (total > kMaxCapturedOutput) throw PlatformError("the program wrote more output than we keep");
            if (got > 0) on_output(std::string_view(buf, got));
            if (stop_reading && Clock::now() >= *stop_reading) return;
        }
    }
};

}  // namespace

std::string find_program(const std::string& program) { return win::narrow(program_file(program)); }

std::shared_ptr<ProgramRunner> system_program_runner() { return std::make_shared<WindowsProgramRunner>(); }

}  // namespace quorvel::platform
