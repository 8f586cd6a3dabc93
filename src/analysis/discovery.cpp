// The analysis: one probe, one scan, the rules that hold on every system.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <unordered_set>

#include "analysis/analysis.h"
#include "platform/errors.h"

namespace quorvel {
namespace {

std::string join_arguments(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        out += args[i];
    }
    return out;
}

process_info record_of(platform::ScannedHolder& holder) {
    process_info record;
    record.pid = holder.pid;
    record.start_time = holder.start_time;
    const auto& attrs = holder.attributes;
    if (attrs.name) record.name = *attrs.name;
    if (attrs.exe && !attrs.exe->empty()) record.exe = *attrs.exe;
    if (attrs.cmdline && !attrs.cmdline->empty()) {
        record.cmdline = join_arguments(*attrs.cmdline);
        record.arguments = *attrs.cmdline;
    }
    record.holds = std::move(holder.holds);
    record.services = std::move(holder.services);
    return record;
}

platform::ExclusiveProbe& probe_of(const AnalysisServices& services, std::shared_ptr<platform::ExclusiveProbe>& made) {
    if (services.probe) return *services.probe;
    made = platform::system_probe(services.kernel32);
    return *made;
}

// The holders of `target`: the scan's (the probe's, when it made one), then
// the handle tool's (asked only where its records may name holders); one
// record per pid.
//
// Never ourselves: what this process has of the target (a descriptor, its
// working folder, its own program image, a library it loaded, a mapping) is
// no hold, on every system. It is left out of the records here, the one
// place that decides it, and `ours` says whether the scan saw it, so that a
// refused open that may be ours alone is decided by the scan.
struct Holders {
    lock_info records;
    Unseen unseen;
    bool ours = false;  // this process holds the target itself
};

Holders find_holders(const AnalysisServices& services, const platform::Target& target,
                     std::optional<platform::HolderScan> scan, const platform::ScanControl& control, bool ask_tool) {
    platform::ProcessFacility& processes = *services.processes;
    // The handle tool runs beside the scan; the pids it names are handed to
    // the pass that ends the scan, so that their identities are read there.
    std::future<std::vector<process_info>> tool;
    const std::optional<std::string> program = ask_tool && services.handle_tool ? services.handle_tool() : std::nullopt;
    ask_tool = ask_tool && program.has_value();
    if (ask_tool)
        tool = std::async(std::launch::async,
                          [runner = services.runner, path = target.absolute, timeout = services.handle_timeout,
                           program = *program] { return find_processes_with_handle(*runner, path, timeout, program); });
    if (!scan) {
        try {
            scan = processes.scan_holders(target, control);
        } catch (const std::exception& e) {
            throw ProbeError(std::string("Failed to check file lock: cannot list processes: ") + e.what());
        }
    }
    if (!scan->complete || control.cancelled()) throw AnalysisCancelled();
    std::vector<process_info> named = ask_tool ? tool.get() : std::vector<process_info>{};
    const platform::Pid self = processes.self_pid();
    std::unordered_set<platform::Pid> seen{self};
    for (const auto& holder : scan->holders) seen.insert(holder.pid);
    std::vector<platform::Pid> others;
    for (const auto& record : named)
        if (!seen.contains(record.pid)) others.push_back(record.pid);
    const auto identities = processes.identify(*scan, others);

    Holders found;
    found.unseen.denied = scan->denied;
    found.unseen.timed_out = scan->timed_out;
    found.unseen.hidden = scan->hidden;
    found.unseen.unreadable = scan->unreadable;
    if (scan->outside) found.unseen.sources.push_back(kOutsideText);
    seen = {self};
    auto keep = [&](process_info record) {
        if (seen.insert(record.pid).second) found.records.push_back(std::move(record));
    };
    for (auto& holder : scan->holders) {
        if (holder.pid == self) {
            found.ours = found.ours || holder.itself;
            continue;
        }
        keep(record_of(holder));
    }
    for (auto& record : named) {
        if (const auto it = identities.find(record.pid); it != identities.end()) {
            record.start_time = it->second.start_time;
            record.services = it->second.services;
        }
        keep(std::move(record));
    }
    return found;
}

// What the sources of remote holders and the kernel's own uses add: the
// clients each local server process serves, the holders that are no local
// process, and what could not be read.
void add_remote(platform::RemoteSources& sources, const platform::Target& target, const platform::ScanControl& control,
                bool held, ProbeResult& result) {
    platform::RemoteQuery query;
    query.held = held;
    for (const process_info& p : result.holders) {
        const bool descriptor = std::any_of(p.holds.begin(), p.holds.end(), [](const platform::Hold& h) {
            return h.how == platform::HoldKind::descriptor;
        });
        query.holders.push_back({p.pid, p.name, descriptor});
    }
    platform::RemoteLook look = sources.look(target, query, control);
    if (control.cancelled()) throw AnalysisCancelled();
    for (process_info& p : result.holders)
        if (auto it = look.served.find(p.pid); it != look.served.end()) p.remote = std::move(it->second);
    result.remote = std::move(look.remote);
    result.kernel = std::move(look.kernel);
    result.held_on_server = std::move(look.held_on_server);
    for (auto& line : look.unread) result.unseen.sources.push_back(std::move(line));
    result.unseen.other_machines = look.other_machines;
    result.unseen.sources_need_admin_rights = look.needs_admin_rights;
}

}  // namespace

ProbeResult analyse(const AnalysisServices& services, const platform::Target& target, const std::atomic<bool>* cancel) {
    const platform::ScanControl control = platform::ScanControl::within(services.scan_bound, cancel);
    std::shared_ptr<platform::ExclusiveProbe> made;
    platform::OpenProbe probe;
    try {
        probe = probe_of(services, made).probe(target, control);
    } catch (const platform::TargetMissing&) {
        throw;  // nothing there: the same answer as a lookup that found nothing
    } catch (const std::exception& e) {
        throw ProbeError(std::string("Failed to check file lock: ") + e.what());
    }
    if (control.cancelled()) throw AnalysisCancelled();

    ProbeResult result;
    result.witnessed = probe.witnessed;
    result.with_admin_rights = services.admin_rights;
    // A free file that the kernel witnessed needs no scan: nobody has it.
    const bool settled_free = probe.verdict == platform::OpenVerdict::free && probe.witnessed && !target.folder();
    if (settled_free) return result;

    // For a file, an open that succeeded is the answer: the handle tool's
    // records only name the holders of a file that is locked. For a folder
    // they are discovery, as the scan's are.
    const bool ask_tool = target.folder() || probe.verdict != platform::OpenVerdict::free;
    Holders found = find_holders(services, target, std::move(probe.scan), control, ask_tool);
    result.holders = std::move(found.records);
    result.unseen = found.unseen;
    // Opens through an overlay's layers that could not be found are not seen.
    if (target.layers_unknown) result.unseen.sources.push_back(kLayersUnknownText);
    if (services.remote)
        add_remote(*services.remote, target, control, probe.verdict == platform::OpenVerdict::held, result);
    // A witness settles what it saw: an open of a folder says nothing of
    // what is open below it.
    const bool witness_settles = probe.witnessed && !target.folder();
    switch (probe.verdict) {
        case platform::OpenVerdict::held:
            // Refused while we hold it ourselves (our own program image makes
            // a write open fail; our own mapping defeats the kernel's
            // witness): the witness may have seen only us, so the scan
            // decides. Complete and nobody else: free; else not verified.
            if (found.ours && result.holders.empty() && !result.held_elsewhere()) {
                result.witnessed = false;
                result.verdict = result.unseen.any() ? Verdict::not_verified : Verdict::unlocked;
            } else {
                result.verdict = Verdict::locked;
            }
            break;
        case platform::OpenVerdict::access:
        case platform::OpenVerdict::write_protected:
            // Access is checked before sharing: a target that may not be
            // opened for writing can still be held, and then it is locked.
            result.verdict =
                result.holders.empty() && !result.held_elsewhere() ? Verdict::access_denied : Verdict::locked;
            break;
        case platform::OpenVerdict::free:
            if (!result.holders.empty() || result.held_elsewhere()) result.verdict = Verdict::locked;
            else if (!witness_settles && result.unseen.any()) result.verdict = Verdict::not_verified;
            else result.verdict = Verdict::unlocked;
            break;
    }
    return result;
}

ProbeResult is_file_locked(const AnalysisServices& services, const std::string& path) {
    return analyse(services, services.resolve(path));
}

lock_info find_processes_using_file(const AnalysisServices& services, const std::string& path) {
    const platform::Target target = services.resolve(path);
    return find_holders(services, target, std::nullopt, platform::ScanControl::within(services.scan_bound), true)
        .records;
}

}  // namespace quorvel
