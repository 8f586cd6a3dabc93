#include "platform/linux/descriptor_swap.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "platform/errors.h"
#include "platform/linux/proc.h"
#include "platform/linux/syscall_arch.h"
#include "platform/linux/unique_fd.h"

namespace quorvel::platform::linux_swap {

bool available() { return linux_arch::kSupported; }

HandleFacts facts(unsigned long flags, const FileId& id) {
    return HandleFacts{0, static_cast<std::uint32_t>(flags & O_ACCMODE), id};
}

void set_moves_to(HolderScan& scan, const Target& target) {
    const std::string& name = target.resolved ? *target.resolved : target.absolute;
    const std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos || name.size() <= 1) return;
    const std::string above = slash == 0 ? "/" : name.substr(0, slash);
    for (ScannedHolder& holder : scan.holders)
        for (Hold& hold : holder.holds)
            if (hold.how == HoldKind::working_directory && hold.handle) hold.moves_to = above;
}

std::string way_up(const std::string& cwd, const std::string& above) {
    if (above.empty() || above[0] != '/') return "";
    const std::string base = above == "/" ? "" : above;
    if (cwd.size() <= base.size() + 1 || cwd.compare(0, base.size(), base) != 0 || cwd[base.size()] != '/') return "";
    std::string up;
    std::size_t parts = 0;
    bool in_name = false;
    for (std::size_t i = base.size(); i < cwd.size(); ++i) {
        if (cwd[i] == '/') in_name = false;
        else if (!in_name) {
            in_name = true;
            ++parts;
        }
    }
    for (std::size_t i = 0; i < parts; ++i) up += i == 0 ? ".." : "/..";
    return up;
}

#if defined(__x86_64__) || defined(__aarch64__)

namespace {

using Clock = std::chrono::steady_clock;
// How long a thread has to stop once interrupted. A thread busy inside the
// kernel (a file system that does not answer) stops only when it leaves.
constexpr std::chrono::milliseconds kStopBound{3000};

long trace(enum __ptrace_request request, pid_t tid, void* addr = nullptr, void* data = nullptr) {
    return ::ptrace(request, tid, addr, data);
}

void* as_data(long value) { return reinterpret_cast<void*>(value); }  // NOLINT: the ptrace argument

bool get_regs(pid_t tid, linux_arch::Regs& regs) {
    iovec io{&regs, sizeof regs};
    return trace(PTRACE_GETREGSET, tid, as_data(NT_PRSTATUS), &io) == 0;
}

bool set_regs(pid_t tid, const linux_arch::Regs& regs) {
    linux_arch::Regs copy = regs;
    iovec io{&copy, sizeof copy};
    return trace(PTRACE_SETREGSET, tid, as_data(NT_PRSTATUS), &io) == 0;
}

std::optional<long> tracer_of(Pid pid) {
    const UniqueFd dir = linux_proc::open_pid_dir(pid);
    if (!dir) return std::nullopt;
    const auto text = linux_proc::read_file_at(dir.get(), "status");
    if (!text) return std::nullopt;
    const std::size_t at = text->find("TracerPid:");
    if (at == std::string::npos) return std::nullopt;
    return std::strtol(text->c_str() + at + 10, nullptr, 10);
}

std::vector<pid_t> threads_of(Pid pid) {
    std::vector<pid_t> out;
    const std::string path = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir.get()))
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9') out.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    return out;
}

// A thread that has exited and waits only to be reaped never stops.
bool is_dead(Pid pid, pid_t tid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return true;
    const auto fields = linux_proc::read_stat_at(dir.get());
    return !fields || fields->state == 'Z' || fields->state == 'X';
}

enum class Stop { interrupt, group, syscall, signal, exited, none };

struct Event {
    Stop stop = Stop::none;
    int signal = 0;
};

Event classify(int status) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) return {Stop::exited, 0};
    if (!WIFSTOPPED(status)) return {};
    const int sig = WSTOPSIG(status);
    if ((status >> 16) == PTRACE_EVENT_STOP) {
        if (sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) return {Stop::group, sig};
        return {Stop::interrupt, sig};
    }
    if ((status >> 16) != 0) return {Stop::interrupt, sig};  // no other event is asked for
    if (sig == (SIGTRAP | 0x80)) return {Stop::syscall, 0};
    return {Stop::signal, sig};
}

// The next event of `tid`, waited for until `deadline` (none: until it comes).
Event next_event(pid_t tid, std::optional<Clock::time_point> deadline) {
    for (auto nap = std::chrono::microseconds(50);;) {
        int status = 0;
        const pid_t got = ::waitpid(tid, &status, __WALL | (deadline ? WNOHANG : 0));
        if (got == tid) return classify(status);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {Stop::exited, 0};  // not ours any more: it is gone
        if (Clock::now() > *deadline) return {};
        std::this_thread::sleep_for(nap);
        nap = std::min(nap * 2, std::chrono::microseconds(2000));
    }
}

struct Thread {
    pid_t tid = 0;
    Event first;                           // how it stopped
    std::optional<siginfo_t> held_signal;  // a signal it stopped to be given: given back on detach
};

// All threads of one process, stopped; let go when this ends. Runs on a
// thread of its own (run_traced), so that whatever this one leaves traced
// the kernel lets go when it ends.
class Stopped {
public:
    explicit Stopped(Pid pid) : pid_(static_cast<pid_t>(pid)) {}
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;
    ~Stopped() { let_go(); }

    // Seizes and interrupts every thread, again for threads that appeared
    // meanwhile, until a listing shows none that is not stopped.
    void stop_all() {
        std::vector<pid_t> seen;
        for (int pass = 0; pass < 64; ++pass) {
            std::vector<pid_t> fresh;
            for (const pid_t tid : threads_of(pid_)) {
                if (std::find(seen.begin(), seen.end(), tid) != seen.end()) continue;
                seen.push_back(tid);
                if (is_dead(pid_, tid)) continue;
                if (trace(PTRACE_SEIZE, tid, nullptr, as_data(PTRACE_O_TRACESYSGOOD)) != 0) {
                    if (errno == ESRCH) continue;
                    refuse_seize(errno);
                }
                threads_.push_back(Thread{tid, {}, std::nullopt});
                trace(PTRACE_INTERRUPT, tid);
                fresh.push_back(tid);
            }
            if (fresh.empty()) {
                if (threads_.empty()) throw NoSuchProcess("process " + std::to_string(pid_) + " no longer exists");
                return;
            }
            const auto deadline = Clock::now() + kStopBound;
            for (const pid_t tid : fresh) {
                Thread& t = thread(tid);
                t.first = next_event(tid, deadline);
                if (t.first.stop == Stop::none)
                    throw PlatformError("process " + std::to_string(pid_) +
                                        " did not stop in time (busy in the kernel)");
                if (t.first.stop == Stop::signal) {
                    siginfo_t info{};
                    trace(PTRACE_GETSIGINFO, tid, nullptr, &info);
                    t.held_signal = info;
                }
            }
        }
        throw PlatformError("process " + std::to_string(pid_) + " kept starting threads");
    }

    // A process stopped by job control stays stopped: nothing runs in it.
    bool job_stopped() const {
        return std::any_of(threads_.begin(), threads_.end(),
                           [](const Thread& t) { return t.first.stop == Stop::group; });
    }

    // Chooses the thread that makes the calls: the leader where it stopped
    // cleanly, else any that did. False when none did.
    bool choose_worker() {
        for (const Thread& t : threads_)
            if (t.first.stop == Stop::interrupt && (worker_ == 0 || t.tid == pid_)) worker_ = t.tid;
        if (worker_ == 0) return false;
        if (!get_regs(worker_, saved_)) return false;
        return find_insn();
    }

    // Runs system call `nr` in the worker; the result, or -errno.
    long call(long nr, const std::array<std::uint64_t, 4>& args) {
        linux_arch::Regs regs = saved_;
        linux_arch::set_call(regs, insn_, nr, args);
        if (!set_regs(worker_, regs)) fail("cannot set the registers");
        moved_ = true;
        resume_until_syscall_stop();  // entry
        resume_until_syscall_stop();  // exit
        linux_arch::Regs after{};
        if (!get_regs(worker_, after)) fail("cannot read the registers");
        return linux_arch::result(after);
    }

    // Writes `text` (with its terminating zero) below the worker's stack and
    // its red zone; returns where. restore_stack() puts the bytes back.
    std::uint64_t put_string(const std::string& text) {
        restore_stack();
        const std::size_t size = (text.size() + 1 + 7) / 8 * 8;
        const std::uint64_t at = (linux_arch::sp(saved_) - linux_arch::kRedZone - size - 64) & ~std::uint64_t{15};
        std::vector<long> old(size / 8);
        for (std::size_t i = 0; i < old.size(); ++i) {
            errno = 0;
            old[i] = trace(PTRACE_PEEKDATA, worker_, as_data(static_cast<long>(at + i * 8)));
            if (errno != 0) fail("cannot read its stack");
        }
        stack_at_ = at;
        stack_old_ = old;
        std::string padded = text;
        padded.resize(size, '\0');
        for (std::size_t i = 0; i < old.size(); ++i) {
            long word = 0;
            std::memcpy(&word, padded.data() + i * 8, 8);
            if (trace(PTRACE_POKEDATA, worker_, as_data(static_cast<long>(at + i * 8)), as_data(word)) != 0)
                fail("cannot write on its stack");
        }
        return at;
    }

    void restore_stack() {
        for (std::size_t i = 0; i < stack_old_.size(); ++i)
            trace(PTRACE_POKEDATA, worker_, as_data(static_cast<long>(stack_at_ + i * 8)), as_data(stack_old_[i]));
        stack_old_.clear();
    }

    // Every thread let go as it was. Told whether the worker was put back.
    bool let_go() {
        if (released_) return put_back_;
        released_ = true;
        put_back_ = true;
        if (worker_ != 0 && moved_) put_back_ = put_worker_back();
        else if (worker_ != 0) restore_stack();
        for (const Thread& t : threads_) {
            if (t.tid == worker_ && moved_) continue;  // let go by put_worker_back
            detach(t.tid, t.held_signal);
        }
        return put_back_;
    }

    [[noreturn]] void fail(const std::string& what) {
        throw PlatformError("process " + std::to_string(pid_) + ": " + what + " (" + std::strerror(errno) + ")");
    }

private:
    Thread& thread(pid_t tid) {
        return *std::find_if(threads_.begin(), threads_.end(), [tid](const Thread& t) { return t.tid == tid; });
    }

    [[noreturn]] void refuse_seize(int err) {
        const auto tracer = tracer_of(pid_);
        if (tracer && *tracer != 0)
            throw AccessDenied("process " + std::to_string(pid_) + " is traced by another program (a debugger)");
        if (err == EPERM || err == EACCES)
            throw AccessDenied("process " + std::to_string(pid_) +
                               " may not be traced by this user: " + std::strerror(err));
        errno = err;
        fail("cannot trace it");
    }

    // The instruction that makes a system call: just behind where a thread
    // stopped in one, or anywhere in the vDSO.
    bool find_insn() {
        const auto& insn = linux_arch::kSyscallInsn;
        const auto has_insn = [&](std::uint64_t at) {
            errno = 0;
            const long word = trace(PTRACE_PEEKTEXT, worker_, as_data(static_cast<long>(at)));
            return errno == 0 && std::memcmp(&word, insn.data(), insn.size()) == 0;
        };
        const std::uint64_t behind = linux_arch::pc(saved_) - insn.size();
        if (linux_arch::pc(saved_) >= insn.size() && has_insn(behind)) {
            insn_ = behind;
            return true;
        }
        const auto maps = linux_proc::read_file_at(AT_FDCWD, ("/proc/" + std::to_string(pid_) + "/maps").c_str());
        if (!maps) return false;
        const std::size_t line_end = maps->find("[vdso]");
        if (line_end == std::string::npos) return false;
        const std::size_t line = maps->rfind('\n', line_end);
        const char* start = maps->c_str() + (line == std::string::npos ? 0 : line + 1);
        char* dash = nullptr;
        const std::uint64_t from = std::strtoull(start, &dash, 16);
        const std::uint64_t to = std::strtoull(dash + 1, nullptr, 16);
        if (to <= from || to - from > (1u << 20)) return false;
        std::vector<std::uint8_t> bytes(to - from);
        iovec local{bytes.data(), bytes.size()};
        iovec remote{reinterpret_cast<void*>(from), bytes.size()};  // NOLINT: an address in the traced process
        if (::process_vm_readv(pid_, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(bytes.size())) {
            const UniqueFd mem(::open(("/proc/" + std::to_string(pid_) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
            if (!mem || ::pread(mem.get(), bytes.data(), bytes.size(), static_cast<off_t>(from)) !=
                            static_cast<ssize_t>(bytes.size()))
                return false;
        }
        const auto at = std::search(bytes.begin(), bytes.end(), insn.begin(), insn.end());
        if (at == bytes.end()) return false;
        insn_ = from + static_cast<std::uint64_t>(at - bytes.begin());
        return true;
    }

    // Resumes the worker to its next system call stop; a signal that
    // comes first is kept to be given back, and not delivered now.
    void resume_until_syscall_stop() {
        if (trace(PTRACE_SYSCALL, worker_) != 0) fail("cannot resume it");
        for (;;) {
            const Event e = next_event(worker_, std::nullopt);
            if (e.stop == Stop::syscall) return;
            if (e.stop == Stop::exited) {
                worker_gone_ = true;
                throw NoSuchProcess("process " + std::to_string(pid_) + " ended meanwhile");
            }
            if (e.stop == Stop::signal) {
                siginfo_t info{};
                trace(PTRACE_GETSIGINFO, worker_, nullptr, &info);
                deferred_.push_back(info);
            }
            if (trace(PTRACE_SYSCALL, worker_) != 0) fail("cannot resume it");
        }
    }

    // The worker's registers and stack as they were; it is brought back to
    // the stop it was in (an interrupt, inside the kernel's signal path),
    // where the call it was in resumes or restarts as after any stop, and
    // is given back the signals that came meanwhile. False when it could
    // not be.
    bool put_worker_back() {
        if (worker_gone_) return true;
        restore_stack();
        if (!set_regs(worker_, saved_)) {
            detach(worker_, std::nullopt);
            return false;
        }
        for (const siginfo_t& info : deferred_) ::syscall(SYS_tgkill, pid_, worker_, info.si_signo);
        trace(PTRACE_INTERRUPT, worker_);
        if (trace(PTRACE_CONT, worker_) != 0) return false;
        const auto deadline = Clock::now() + kStopBound;
        for (;;) {
            const Event e = next_event(worker_, deadline);
            if (e.stop == Stop::exited) return true;
            if (e.stop == Stop::none) {
                // A signal given back is blocked now: left pending, and the
                // worker stopped once more to be let go.
                trace(PTRACE_INTERRUPT, worker_);
                const Event last = next_event(worker_, std::nullopt);
                if (last.stop != Stop::exited)
                    detach(worker_, std::nullopt, last.stop == Stop::signal ? last.signal : 0);
                return true;
            }
            if (e.stop == Stop::signal) {
                // One given back: with what it carried when it first came.
                const auto it = std::find_if(deferred_.begin(), deferred_.end(),
                                             [&](const siginfo_t& i) { return i.si_signo == e.signal; });
                if (it != deferred_.end()) {
                    siginfo_t info = *it;
                    trace(PTRACE_SETSIGINFO, worker_, nullptr, &info);
                    deferred_.erase(it);
                }
                if (deferred_.empty()) {
                    detach(worker_, std::nullopt, e.signal);
                    return true;
                }
                trace(PTRACE_CONT, worker_, nullptr, as_data(e.signal));
                continue;
            }
            if (deferred_.empty()) {
                detach(worker_, std::nullopt);
                return true;
            }
            trace(PTRACE_CONT, worker_);
        }
    }

    static void detach(pid_t tid, const std::optional<siginfo_t>& held, int signal = 0) {
        if (held) signal = held->si_signo;
        trace(PTRACE_DETACH, tid, nullptr, as_data(signal));
    }

    pid_t pid_;
    std::vector<Thread> threads_;
    pid_t worker_ = 0;
    bool worker_gone_ = false;
    linux_arch::Regs saved_{};
    std::uint64_t insn_ = 0;
    bool moved_ = false;  // the worker's registers were changed
    std::uint64_t stack_at_ = 0;
    std::vector<long> stack_old_;
    std::vector<siginfo_t> deferred_;
    bool released_ = false;
    bool put_back_ = true;
};

struct Now {
    FileId id;
    unsigned long flags = 0;
    bool null_device = false;
};

// What descriptor `fd` of the process names now, through its /proc folder.
std::optional<Now> look_fd(int proc_dir, int fd) {
    const std::string name = "fd/" + std::to_string(fd);
    struct stat st {};
    if (::fstatat(proc_dir, name.c_str(), &st, 0) != 0) return std::nullopt;
    Now now;
    now.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    now.null_device = S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
    const auto flags = linux_proc::fd_flags_at(proc_dir, std::to_string(fd).c_str());
    if (!flags) return std::nullopt;
    now.flags = *flags;
    return now;
}

std::optional<FileId> look_cwd(int proc_dir) {
    struct stat st {};
    if (::fstatat(proc_dir, "cwd", &st, 0) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> id_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// O_CLOEXEC as /proc's fdinfo shows it.
constexpr unsigned long kCloexec = O_CLOEXEC;

HandleClosing replace_descriptor(Stopped& s, int proc_dir, const Hold& hold) {
    const int fd = *hold.fd;
    const auto now = look_fd(proc_dir, fd);
    if (!now) return HandleClosing::gone;
    if (!hold.handle->id || !(now->id == *hold.handle->id) || (now->flags & O_ACCMODE) != hold.handle->granted_access)
        return HandleClosing::changed;
    const unsigned long keep = O_ACCMODE | O_APPEND | O_NONBLOCK;
    const std::uint64_t path = s.put_string("/dev/null");
    const long temp = s.call(linux_arch::kOpenat, {static_cast<std::uint64_t>(AT_FDCWD), path,
                                                   (now->flags & keep) | O_CLOEXEC | O_NOCTTY, 0});
    s.restore_stack();
    if (temp < 0) return HandleClosing::refused;
    // Its /dev/null may be another file (a container's own): only the
    // null device is put in the descriptor's place.
    const auto opened = look_fd(proc_dir, static_cast<int>(temp));
    long put = -1;
    if (opened && opened->null_device)
        put = s.call(linux_arch::kDup3, {static_cast<std::uint64_t>(temp), static_cast<std::uint64_t>(fd),
                                         (now->flags & kCloexec) != 0 ? static_cast<std::uint64_t>(O_CLOEXEC) : 0, 0});
    s.call(linux_arch::kClose, {static_cast<std::uint64_t>(temp), 0, 0, 0});
    if (put != fd) return HandleClosing::refused;
    const auto after = look_fd(proc_dir, fd);
    return after && after->null_device ? HandleClosing::closed : HandleClosing::refused;
}

HandleClosing move_working_directory(Stopped& s, int proc_dir, const Hold& hold) {
    const auto now = look_cwd(proc_dir);
    if (!now) return HandleClosing::gone;
    if (!hold.handle->id || !(*now == *hold.handle->id)) return HandleClosing::changed;
    const std::string up = way_up(hold.path, *hold.moves_to);
    const auto above = id_of(*hold.moves_to);
    if (up.empty() || !above) return HandleClosing::refused;
    const std::uint64_t path = s.put_string(up);
    const long done = s.call(linux_arch::kChdir, {path, 0, 0, 0});
    s.restore_stack();
    if (done != 0) return HandleClosing::refused;
    const auto after = look_cwd(proc_dir);
    return after && *after == *above ? HandleClosing::closed : HandleClosing::refused;
}

bool replaceable(const Hold& hold) {
    if (!hold.closable()) return false;
    return hold.how == HoldKind::descriptor || (hold.how == HoldKind::working_directory && hold.moves_to);
}

std::vector<HandleClosing> replace_stopped(Pid pid, std::uint64_t start_time, const std::vector<Hold>& holds) {
    std::vector<HandleClosing> out(holds.size(), HandleClosing::not_a_handle);
    for (std::size_t i = 0; i < holds.size(); ++i)
        if (replaceable(holds[i])) out[i] = HandleClosing::refused;
    const UniqueFd proc = linux_proc::open_pid_dir(pid);
    if (!proc) throw NoSuchProcess("process " + std::to_string(pid) + " no longer exists");
    if (const auto tracer = tracer_of(pid); tracer && *tracer != 0) {
        for (std::size_t i = 0; i < holds.size(); ++i)
            if (replaceable(holds[i])) out[i] = HandleClosing::traced;
        return out;
    }
    Stopped s(pid);
    try {
        s.stop_all();
    } catch (const AccessDenied&) {
        const auto tracer = tracer_of(pid);
        if (!tracer || *tracer == 0) throw;
        s.let_go();
        for (std::size_t i = 0; i < holds.size(); ++i)
            if (replaceable(holds[i])) out[i] = HandleClosing::traced;
        return out;
    }
    // The pid may have gone to another process since the scan; now that it
    // is stopped, it stays the one it is.
    const auto fields = linux_proc::read_stat_at(proc.get());
    if (!fields || fields->start_time != start_time) {
        for (std::size_t i = 0; i < holds.size(); ++i)
            if (replaceable(holds[i])) out[i] = HandleClosing::changed;
        return out;
    }
    if (s.job_stopped()) throw PlatformError("process " + std::to_string(pid) + " is stopped (job control)");
    if (!s.choose_worker())
        throw PlatformError("process " + std::to_string(pid) + " has no thread that can make a system call");
    for (std::size_t i = 0; i < holds.size(); ++i) {
        if (!replaceable(holds[i])) continue;
        out[i] = holds[i].how == HoldKind::descriptor ? replace_descriptor(s, proc.get(), holds[i])
                                                      : move_working_directory(s, proc.get(), holds[i]);
    }
    if (!s.let_go()) throw PlatformError("process " + std::to_string(pid) + " could not be put back as it was");
    return out;
}

}  // namespace

std::vector<HandleClosing> replace_holds(Pid pid, std::uint64_t start_time, const std::vector<Hold>& holds) {
    if (!available()) throw PlatformError(kNotAvailableText);
    if (pid == static_cast<Pid>(::getpid()) || pid <= 1)
        throw AccessDenied("will not replace descriptors of process " + std::to_string(pid));
    // On a thread of its own: what it leaves traced, the kernel lets go when
    // it ends; and only the tracing thread may make ptrace requests.
    std::vector<HandleClosing> out;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            out = replace_stopped(pid, start_time, holds);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
    return out;
}

#else

std::vector<HandleClosing> replace_holds(Pid, std::uint64_t, const std::vector<Hold>&) {
    throw PlatformError(kNotAvailableText);
}

#endif

}  // namespace quorvel::platform::linux_swap
