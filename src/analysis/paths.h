// Path rules are a platform service now (platform/paths.h); this name is kept
// only until its last includer moves over.
#pragma once

#include "platform/paths.h"
