// Inspect as administrator on Linux, for a given check program.
#pragma once

#include <memory>
#include <string>

#include "platform/elevation.h"

namespace quorvel::platform {

// pkexec (on PATH only) running `check_program` (an absolute path, the one
// the polkit action names) with "--" and the target.
std::shared_ptr<Elevation> pkexec_elevation(std::string check_program);

}  // namespace quorvel::platform
