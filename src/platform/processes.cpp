/*
 * Builds one Identity per pid from two callbacks: a start time, then services looked up by pid and
 * that start time. The default identify ignores the scan and reports no services.
 */
#include "platform/processes.h"

namespace quorvel::platform {

std::map<Pid, Identity> identify_each(const std::vector<Pid>& pids,
                                      const std::function<std::optional<std::uint64_t>(Pid)>& start_time,
                                      const std::function<std::vector<Service>(Pid, std::uint64_t)>& services_of) {
    std::map<Pid, Identity> out;
    for (const Pid pid : pids) {
        // The entry is made before the try, so a pid whose start time throws still appears, with
        // no start time and no services.
        Identity& identity = out[pid];
        try {
            identity.start_time = start_time(pid);
        } catch (const std::exception&) {
            continue;  // gone, a zombie or not ours to look at: nothing to end
        }
        if (identity.start_time) identity.services = services_of(pid, *identity.start_time);
    }
    return out;
}

std::map<Pid, Identity> ProcessFacility::identify(HolderScan& /*scan*/, const std::vector<Pid>& others) {
    return identify_each(
        others, [this](Pid pid) { return start_time(pid); }, [](Pid, std::uint64_t) { return std::vector<Service>{}; });
}

}  // namespace quorvel::platform
