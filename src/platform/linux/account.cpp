// This program's account on Linux: root has every right an elevated look
// would have.
#include <unistd.h>

#include "platform/elevation.h"

namespace quorvel::platform {

bool running_with_admin_rights() { return ::geteuid() == 0; }

std::string path_for_elevated(const std::string& absolute) { return absolute; }

std::string path_for_elevated(const Target& target) { return target.resolved.value_or(target.absolute); }

}  // namespace quorvel::platform
