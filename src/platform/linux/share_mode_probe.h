// The Linux exclusive-open probe (probe.cpp), which kernel32.cpp hands out
// as the system's probe.
#pragma once

#include <memory>

#include "platform/probe.h"

namespace quorvel::platform {

std::shared_ptr<ExclusiveProbe> linux_share_mode_probe();

}  // namespace quorvel::platform
