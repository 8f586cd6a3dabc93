// Placeholder until the posix_spawn implementation lands.
#include <stdexcept>

#include "platform/runner.h"

namespace quorvel::platform {
std::shared_ptr<ProgramRunner> system_program_runner() { throw std::runtime_error("not implemented"); }
std::string decode_system_text(const std::string&) { throw std::runtime_error("not implemented"); }
}  // namespace quorvel::platform
