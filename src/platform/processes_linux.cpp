// Placeholder until the /proc implementation lands.
#include <stdexcept>

#include "platform/processes.h"

namespace quorvel::platform {
std::shared_ptr<ProcessFacility> system_process_facility() { throw std::runtime_error("not implemented"); }
}  // namespace quorvel::platform
