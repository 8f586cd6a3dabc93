// Failure types of the platform layer. Callers tell these cases apart:
// a process that is gone, one we may not touch, a zombie, an expired wait,
// and a program that could not be found. Anything else is a plain
// std::runtime_error (or a subclass) and is handled as an ordinary error.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::platform {

struct PlatformError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct NoSuchProcess : PlatformError {
    using PlatformError::PlatformError;
};

struct AccessDenied : PlatformError {
    using PlatformError::PlatformError;
};

struct ZombieProcess : PlatformError {
    using PlatformError::PlatformError;
};

struct TimeoutExpired : PlatformError {
    using PlatformError::PlatformError;
};

struct ProgramNotFound : PlatformError {
    using PlatformError::PlatformError;
};

}  // namespace quorvel::platform
