/*
 * Builds holders for processes that the kernel lists as having the target open but whose handles
 * the scan could not read. It filters the kernel's pid list, then fills each remaining pid from
 * the Restart Manager's entry and the process-name table. When neither gives a start time, it
 * falls back to a direct query. Restart Manager entries also mark pids as critical.
 */
#include "platform/windows/kernel_list.h"

#include <algorithm>
#include <map>

namespace quorvel::platform::win {

KernelListed kernel_listed_holders(const Target& target, const std::optional<std::set<Pid>>& unseen_by_scan,
                                   const std::set<Pid>& listed, Pid self, const RemoteCalls& calls) {
    KernelListed out;
    const auto pids = calls.process_ids_using(target.absolute, target.folder());
    if (!pids) return out;
    std::vector<std::uint32_t> unseen;
    // Keeps each pid once, and only when it is not 0, not this process and not already a holder.
    // When the scan reports which pids it could not read, the pid must also be among them; with no
    // such set every pid counts.
    for (const std::uint32_t pid : *pids)
        if (pid != 0 && pid != self && !listed.contains(pid) && (!unseen_by_scan || unseen_by_scan->contains(pid)) &&
            std::find(unseen.begin(), unseen.end(), pid) == unseen.end())
            unseen.push_back(pid);
    if (unseen.empty()) return out;

    // The Restart Manager takes files only.
    std::map<std::uint32_t, RmProcess> managed;
    if (!target.folder())
        if (const auto rm = calls.restart_manager(target.absolute))
            for (const RmProcess& p : *rm) managed[p.pid] = p;
    const auto names = calls.process_names();

    for (const std::uint32_t pid : unseen) {
        const auto rm = managed.find(pid);
        const auto name = names.find(pid);
        // In neither list: it has ended since the kernel named it.
        if (rm == managed.end() && name == names.end()) continue;
        ScannedHolder holder;
        holder.pid = pid;
        holder.itself = true;
        // The holder has the target itself, with empty handle fields, because no handle value is
        // known.
        holder.holds.push_back({target.absolute, HoldKind::descriptor, {}, {}});
        if (name != names.end()) holder.attributes.name = name->second;
        else if (!rm->second.app_name.empty()) holder.attributes.name = rm->second.app_name;
        if (rm != managed.end()) {
            holder.start_time = rm->second.start_time;
            if (!rm->second.service_name.empty()) holder.services.push_back({rm->second.service_name, {}});
            if (rm->second.critical) out.critical.insert(pid);
        }
        // When the Restart Manager gave no start time or had no entry, a direct query supplies it;
        // the start time may still stay absent.
        if (!holder.start_time) holder.start_time = calls.start_time(pid);
        out.holders.push_back(std::move(holder));
    }
    return out;
}

}  // namespace quorvel::platform::win
