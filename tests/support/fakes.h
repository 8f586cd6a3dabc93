// Thin fakes of the platform services, steered by each test.
#pragma once

#include <algorithm>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/handle_close.h"
#include "platform/holder_match.h"
#include "platform/kernel32.h"
#include "platform/processes.h"
#include "platform/remote.h"
#include "platform/runner.h"

namespace quorvel::testing {

// Records each CreateFileW call; the outcome comes from `open_succeeds`.
class FakeKernel32 : public platform::Kernel32 {
public:
    struct Call {
        std::u16string name;
        platform::DWORD access, share, disposition, flags;
        bool security_null, template_null;
    };
    platform::HANDLE CreateFileW(platform::LPCWSTR name, platform::DWORD access, platform::DWORD share,
                                 platform::LPSECURITY_ATTRIBUTES sa, platform::DWORD disposition, platform::DWORD flags,
                                 platform::HANDLE tmpl) override {
        if (on_call) on_call(std::u16string(name));
        std::lock_guard lock(mutex);
        calls.push_back({name, access, share, disposition, flags, sa == nullptr, tmpl == nullptr});
        if (throw_message) throw std::runtime_error(*throw_message);
        if (!open_succeeds) return platform::INVALID_HANDLE_VALUE;
        ++open_handles;
        return &token;
    }
    platform::BOOL CloseHandle(platform::HANDLE h) override {
        std::lock_guard lock(mutex);
        if (h == &token) --open_handles;
        return 1;
    }
    std::size_t call_count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    platform::DWORD last_error() const override { return open_succeeds ? 0 : failure; }
    bool last_open_witnessed() const override { return witnessed; }
    std::string error_text(platform::DWORD code) const override {
        const auto it = words.find(code);
        return it == words.end() ? std::string() : it->second;
    }

    std::mutex mutex;
    // Runs first in each call, unlocked: lets a test hold one probe back.
    std::function<void(const std::u16string&)> on_call;
    bool open_succeeds = true;
    platform::DWORD failure = platform::ERROR_SHARING_VIOLATION;  // why an open fails
    bool witnessed = true;
    std::map<platform::DWORD, std::string> words;  // the system's words for an error
    std::optional<std::string> throw_message;
    std::vector<Call> calls;
    int open_handles = 0;
    int token = 0;
};

// One open file of a fake process.
struct OpenFile {
    OpenFile(std::string p, std::optional<platform::FileId> i = {},
             platform::HoldKind k = platform::HoldKind::descriptor)
        : path(std::move(p)), id(i), kind(k) {}
    std::string path;
    std::optional<platform::FileId> id;
    platform::HoldKind kind = platform::HoldKind::descriptor;
    std::optional<int> fd;
    std::optional<platform::HoldAccess> access;
    // A handle's facts (a facility that closes handles); a handle without
    // them is one the scan could not describe.
    std::optional<platform::HandleFacts> handle;
};

// A process table. Failures are injected per pid and per query. Its scan
// applies the shared matching rule (holder_match.h) pid by pid, as a
// facility that is handed each open file does.
class FakeProcesses : public platform::ProcessFacility {
public:
    enum class Fail { none, gone, denied, zombie, other };
    struct Proc {
        std::optional<std::vector<OpenFile>> files = std::vector<OpenFile>{};  // absent: may not be read
        std::string cwd = "/";
        platform::ProcessAttributes attrs;
        std::uint64_t start = 1;
        Fail files_fail = Fail::none;
        Fail cwd_fail = Fail::none;
        Fail attrs_fail = Fail::none;
        // Process control.
        Fail open_fail = Fail::none;
        Fail terminate_fail = Fail::none;
        bool exits_on_terminate = true;
        bool survives_kill = false;  // e.g. stuck in the kernel
        bool killed = false;
        bool system_critical = false;     // its end would stop the system
        bool refuses_close = false;       // the system will not close its handles
        bool protects_handles = false;    // its close succeeds, yet the handle stays open
        bool closes_but_says_no = false;  // its close fails, yet the handle is closed
        std::vector<platform::Service> services;
    };

    platform::HolderScan scan_holders(const platform::Target& target, const platform::ScanControl& control) override {
        if (enumeration_error) throw std::runtime_error(*enumeration_error);
        if (on_scan) on_scan();
        platform::HolderScan out;
        out.hidden = hidden;
        const platform::TargetMatcher matcher(target);
        for (auto& [pid, p] : procs) {
            if (control.cancelled()) {
                out.complete = false;
                return out;
            }
            if (control.expired()) {
                ++out.timed_out;
                continue;
            }
            platform::ScannedHolder holder;
            holder.pid = pid;
            bool unseen = false;
            try {
                raise(p.files_fail);
                if (!p.files) unseen = true;
                for (const OpenFile& f : p.files.value_or(std::vector<OpenFile>{})) {
                    const platform::Match m = matcher.match(f.path, f.id);
                    if (m == platform::Match::none) continue;
                    holder.itself = holder.itself || m == platform::Match::itself;
                    holder.holds.push_back({f.path, f.kind, f.fd, f.access, f.handle});
                }
                if (target.folder()) {
                    try {
                        raise(p.cwd_fail);
                        const platform::Match m = matcher.match_name(p.cwd);
                        if (m != platform::Match::none) {
                            holder.itself = holder.itself || m == platform::Match::itself;
                            holder.holds.push_back({p.cwd, platform::HoldKind::working_directory, {}, {}});
                        }
                    } catch (const platform::AccessDenied&) {
                        unseen = true;
                    } catch (const std::exception&) {
                    }
                }
                if (holder.holds.empty()) {
                    if (unseen) ++out.denied;
                    continue;
                }
                holder.start_time = p.start;
                // Attributes that may not be read stay unknown.
                if (p.attrs_fail != Fail::denied) {
                    raise(p.attrs_fail);
                    holder.attributes = p.attrs;
                }
            } catch (const platform::AccessDenied&) {
                ++out.denied;
                continue;
            } catch (const std::exception&) {
                continue;  // gone, a zombie, or one process' failure
            }
            out.holders.push_back(std::move(holder));
        }
        return out;
    }
    platform::ProcessAttributes attributes(platform::Pid pid) override {
        auto& p = get(pid);
        raise(p.attrs_fail);
        return p.attrs;
    }
    std::optional<std::uint64_t> start_time(platform::Pid pid) override { return get(pid).start; }
    platform::Pid self_pid() override { return self; }
    std::vector<platform::Pid> ancestors() override { return above; }
    std::vector<platform::Pid> stream_peers(const std::vector<platform::Pid>& candidates) override {
        std::vector<platform::Pid> out;
        for (platform::Pid pid : candidates)
            if (std::find(peers.begin(), peers.end(), pid) != peers.end()) out.push_back(pid);
        return out;
    }
    bool is_terminal_session(platform::Pid pid) override {
        return std::find(terminal_sessions.begin(), terminal_sessions.end(), pid) != terminal_sessions.end();
    }
    // Records the pids it is handed; the services come from the table.
    std::map<platform::Pid, platform::Identity> identify(platform::HolderScan& scan,
                                                         const std::vector<platform::Pid>& others) override {
        identified.push_back(others);
        for (auto& holder : scan.holders)
            if (const auto it = procs.find(holder.pid); it != procs.end()) holder.services = it->second.services;
        auto out = platform::ProcessFacility::identify(scan, others);
        for (auto& [pid, identity] : out)
            if (const auto it = procs.find(pid); it != procs.end()) identity.services = it->second.services;
        return out;
    }
    bool is_system_critical(platform::Pid pid) override {
        const auto it = procs.find(pid);
        return it != procs.end() && it->second.system_critical;
    }

    std::unique_ptr<platform::ProcessHandle> open_process(platform::Pid pid) override;

    // Handles are closed through the shared rule (handle_close.h) over the
    // fake's own table: a file with that fd is that handle.
    bool closes_handles() override { return can_close; }
    std::vector<platform::HandleClosing> close_handles(platform::Pid pid, std::uint64_t start_time,
                                                       const std::vector<platform::Hold>& holds) override;

    std::map<platform::Pid, Proc> procs;
    std::optional<std::string> enumeration_error;
    bool hidden = false;
    // Runs at the start of each scan (unlocked): lets a test hold one back.
    std::function<void()> on_scan;
    platform::Pid self = 999999;
    // What happened to each process, in order: "term 5", "kill 5", "wait 5".
    std::vector<std::string> actions;
    bool can_close = false;
    // The pids handed to each identify pass.
    std::vector<std::vector<platform::Pid>> identified;
    std::vector<platform::Pid> above;              // the processes this program runs under
    std::vector<platform::Pid> peers;              // the other ends of its standard streams
    std::vector<platform::Pid> terminal_sessions;  // processes of terminal sessions

    static void raise(Fail f) {
        switch (f) {
            case Fail::none: return;
            case Fail::gone: throw platform::NoSuchProcess("process no longer exists");
            case Fail::denied: throw platform::AccessDenied("access denied");
            case Fail::zombie: throw platform::ZombieProcess("zombie process");
            case Fail::other: throw std::runtime_error("unexpected failure");
        }
    }

private:
    Proc& get(platform::Pid pid) {
        auto it = procs.find(pid);
        if (it == procs.end()) throw platform::NoSuchProcess("process no longer exists");
        return it->second;
    }
};

class FakeProcessHandle : public platform::ProcessHandle {
public:
    FakeProcessHandle(FakeProcesses& owner, platform::Pid pid) : owner_(owner), pid_(pid) {}
    std::optional<std::uint64_t> start_time() override { return owner_.procs.at(pid_).start; }
    void terminate() override {
        FakeProcesses::raise(owner_.procs.at(pid_).terminate_fail);
        owner_.actions.push_back("term " + std::to_string(pid_));
    }
    void wait(std::chrono::milliseconds) override {
        owner_.actions.push_back("wait " + std::to_string(pid_));
        const auto& p = owner_.procs.at(pid_);
        if (p.killed ? p.survives_kill : !p.exits_on_terminate) throw platform::TimeoutExpired("timed out");
    }
    void kill() override {
        owner_.actions.push_back("kill " + std::to_string(pid_));
        owner_.procs.at(pid_).killed = true;
    }

private:
    FakeProcesses& owner_;
    platform::Pid pid_;
};

inline std::unique_ptr<platform::ProcessHandle> FakeProcesses::open_process(platform::Pid pid) {
    auto it = procs.find(pid);
    if (it == procs.end()) throw platform::NoSuchProcess("process no longer exists");
    raise(it->second.open_fail);
    return std::make_unique<FakeProcessHandle>(*this, pid);
}

class FakeHandleOwner final : public platform::HandleOwner {
public:
    FakeHandleOwner(FakeProcesses& owner, platform::Pid pid) : owner_(owner), pid_(pid) {}
    std::optional<std::uint64_t> start_time() override { return proc().start; }
    std::optional<platform::HandleFacts> look(std::uint64_t value) override {
        const OpenFile* f = find(value);
        if (f == nullptr) return std::nullopt;
        return f->handle.value_or(platform::HandleFacts{});
    }
    bool close(std::uint64_t value) override {
        if (proc().refuses_close) return false;
        if (proc().protects_handles) return true;  // says closed, stays open
        auto& files = *proc().files;
        std::erase_if(files, [&](const OpenFile& f) { return f.fd && static_cast<std::uint64_t>(*f.fd) == value; });
        owner_.actions.push_back("close " + std::to_string(pid_) + " " + std::to_string(value));
        return !proc().closes_but_says_no;
    }

private:
    FakeProcesses::Proc& proc() { return owner_.procs.at(pid_); }
    const OpenFile* find(std::uint64_t value) {
        if (!proc().files) return nullptr;
        for (const OpenFile& f : *proc().files)
            if (f.fd && f.kind == platform::HoldKind::descriptor && static_cast<std::uint64_t>(*f.fd) == value)
                return &f;
        return nullptr;
    }
    FakeProcesses& owner_;
    platform::Pid pid_;
};

inline std::vector<platform::HandleClosing> FakeProcesses::close_handles(platform::Pid pid, std::uint64_t start_time,
                                                                         const std::vector<platform::Hold>& holds) {
    if (!can_close) return platform::ProcessFacility::close_handles(pid, start_time, holds);
    auto it = procs.find(pid);
    if (it == procs.end()) throw platform::NoSuchProcess("process no longer exists");
    raise(it->second.open_fail);
    FakeHandleOwner owner(*this, pid);
    return platform::close_same_handles(owner, start_time, holds);
}

// A runner that answers from a script and records its calls.
class FakeRunner : public platform::ProgramRunner {
public:
    platform::RunResult run(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeout) override {
        std::lock_guard lock(mutex);
        calls.push_back({program, args, timeout});
        if (answer) return answer(program, args);
        throw platform::ProgramNotFound("not found");
    }
    struct Call {
        std::string program;
        std::vector<std::string> args;
        std::chrono::milliseconds timeout;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    std::function<platform::RunResult(const std::string&, const std::vector<std::string>&)> answer;
};

// Sources of holders no process list shows, answering what the test says
// and recording what they were given and asked to close.
class FakeRemoteSources : public platform::RemoteSources {
public:
    platform::RemoteLook answer;
    int asked = 0;
    std::vector<platform::Pid> holders_given;
    std::vector<platform::Remote> closed;
    platform::RemoteLook look(const platform::Target&, const platform::RemoteQuery& query,
                              const platform::ScanControl&) override {
        ++asked;
        for (const auto& h : query.holders) holders_given.push_back(h.pid);
        return answer;
    }
    platform::HandleClosing close(const platform::Remote& open) override {
        closed.push_back(open);
        return platform::HandleClosing::closed;
    }
};

}  // namespace quorvel::testing
