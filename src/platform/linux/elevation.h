// Inspect as administrator on Linux, for a given pkexec and check program.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/elevation.h"

namespace quorvel::platform {

// What Inspect as Administrator says where no installed check is named by
// the polkit action (a build tree, say).
inline const std::string kNeedsInstalledText =
    "Inspect as Administrator needs Quorvel installed: no installed quorvel-check is named by the polkit "
    "action org.quorvel.Quorvel.inspect.";

// How long the user may take to answer the administrator prompt.
inline constexpr std::chrono::milliseconds kPromptBound = std::chrono::minutes(5);

// `pkexec` (a full path) running `check_program` (the one the polkit action
// names; absent: none is installed, and inspect() says so) with "--" and the
// target. Available where that pkexec is. A prompt left unanswered for
// `prompt_bound` is given up (and pkexec ended).
std::shared_ptr<Elevation> pkexec_elevation(std::string pkexec, std::optional<std::string> check_program,
                                            std::chrono::milliseconds prompt_bound = kPromptBound);

// The program a polkit action file names to run
// (org.freedesktop.policykit.exec.path); absent where it names no absolute path.
std::optional<std::string> action_program(const std::string& policy);

}  // namespace quorvel::platform
