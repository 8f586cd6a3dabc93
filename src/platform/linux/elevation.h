// Inspect as administrator on Linux, for a given check program.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/elevation.h"

namespace quorvel::platform {

// How long the user may take to answer the administrator prompt.
inline constexpr std::chrono::milliseconds kPromptBound = std::chrono::minutes(5);

// pkexec (on PATH only) running `check_program` (an absolute path, the one
// the polkit action names) with "--" and the target; a prompt left
// unanswered for `prompt_bound` is given up (and pkexec ended).
std::shared_ptr<Elevation> pkexec_elevation(std::string check_program,
                                            std::chrono::milliseconds prompt_bound = kPromptBound);

}  // namespace quorvel::platform
