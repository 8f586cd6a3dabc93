// The executable and loaded modules of a process: a running program or a
// loaded DLL is held by the processes that map it, through no handle of
// theirs (the system keeps its section).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/target.h"

namespace quorvel::platform::win {

struct ModuleFile {
    std::string path;
    bool image = false;  // the process's executable, not a module it loaded
};

// The modules of `pid`, its executable first; the 32-bit modules of a
// WOW64 process too. Absent when the process refused us. Throws
// NoSuchProcess when it is gone. Reads the process's memory, not the file
// system.
std::optional<std::vector<ModuleFile>> list_modules(std::uint32_t pid);

// The identity of each of `paths`, looked up on one helper thread within
// `bound`: a path that was not reached in time, or that cannot be opened,
// has none.
std::map<std::string, std::optional<FileId>> identify_files(const std::vector<std::string>& paths,
                                                            std::chrono::milliseconds bound);

// What of `target` the modules are (the shared matching rule, identity
// first): an executable, a module, or for a folder anything below it.
// `ids` holds the identities looked up for the module paths.
std::vector<Hold> held_modules(const Target& target, const std::vector<ModuleFile>& modules,
                               const std::map<std::string, std::optional<FileId>>& ids, bool& itself);

}  // namespace quorvel::platform::win
