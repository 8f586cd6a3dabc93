// Runs an external program on Windows: CreateProcessW with no shell and the
// standard argument quoting, standard output through an overlapped pipe read
// against one deadline, standard error to NUL, and a job object that ends
// the program and everything it started when we give up on it.
#include "platform/runner.h"
#include "platform/deadline.h"
#include "platform/errors.h"

#include "platform/windows/win_util.h"

#include <atomic>
#include <string>

namespace quorvel::platform {
namespace {

using win::UniqueHandle;

[[noreturn]] void fail(const std::string& what) {
    throw PlatformError(what + " (error " + std::to_string(::GetLastError()) + ")");
}

// One argument as the system's command-line parser reads it back: quoted
// when empty or holding white space or a quote; backslashes doubled where
// they precede a quote, the closing one included.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
    std::wstring line = quote_argument(win::wide(program));
    for (const std::string& arg : args) line += L" " + quote_argument(win::wide(arg));
    if (line.find(L'\0') != std::wstring::npos) throw PlatformError("an argument holds a NUL character");
    return line;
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
    RunResult run(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout) override {
        const auto deadline = Clock::now() + timeout;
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
        // No application name: the system's own program search finds it.
        const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                              &si.StartupInfo, &pi);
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

        RunResult result;
        read_output(out_read.get(), deadline, result.output, [&] { end_all(job.get(), in_job, process.get()); });
        if (::WaitForSingleObject(process.get(), remaining_ms(deadline)) != WAIT_OBJECT_0) {
            end_all(job.get(), in_job, process.get());
            throw TimeoutExpired(program + " did not finish in time");
        }
        DWORD code = 0;
        if (!::GetExitCodeProcess(process.get(), &code)) fail("cannot read the exit status of " + program);
        result.exit_status = static_cast<int>(code);
        return result;  // closing the job ends whatever the program left running
    }

private:
    // Reads until the end of output. On expiry or too much output it calls
    // `end_program` and throws.
    template <typename End>
    static void read_output(HANDLE pipe, Clock::time_point deadline, std::string& out, End&& end_program) {
        const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) fail("cannot create an event");
        char buf[16 * 1024];
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = event.get();
            ::ResetEvent(event.get());
            DWORD got = 0;
            BOOL ok = ::ReadFile(pipe, buf, sizeof buf, &got, &ov);
            if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
                if (::WaitForSingleObject(event.get(), remaining_ms(deadline)) != WAIT_OBJECT_0) {
                    ::CancelIoEx(pipe, &ov);
                    ::GetOverlappedResult(pipe, &ov, &got, TRUE);  // the buffer is ours again after this
                    end_program();
                    throw TimeoutExpired("the program did not finish in time");
                }
                ok = ::GetOverlappedResult(pipe, &ov, &got, FALSE);
            }
            if (!ok) {
                const DWORD code = ::GetLastError();
                if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return;  // end of output
                if (code != ERROR_MORE_DATA) {
                    end_program();
                    throw PlatformError("cannot read the program's output (error " + std::to_string(code) + ")");
                }
            }
            if (out.size() + got > kMaxCapturedOutput) {
                end_program();
                throw PlatformError("the program wrote more output than we keep");
            }
            out.append(buf, got);
        }
    }
};

}  // namespace

std::shared_ptr<ProgramRunner> system_program_runner() { return std::make_shared<WindowsProgramRunner>(); }

}  // namespace quorvel::platform
