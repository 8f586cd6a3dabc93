#include "report/failure.h"

#include "platform/target.h"
#include "report/reports.h"

namespace quorvel::report {
namespace {

const char* prefix(Doing doing) {
    switch (doing) {
        case Doing::checking: return "Error checking file lock: ";
        case Doing::releasing: return "Error releasing lock: ";
        case Doing::closing: return "Error closing handles: ";
    }
    return "";
}

}  // namespace

Failure failure_of(const std::exception& error, Doing doing) {
    if (dynamic_cast<const platform::TargetMissing*>(&error))
        return {Failure::Kind::missing, "Please select a valid file or folder to analyze."};
    if (dynamic_cast<const platform::TargetDenied*>(&error))
        return {Failure::Kind::denied, escape_controls(error.what())};
    if (dynamic_cast<const platform::FileSystemNotAnswering*>(&error))
        return {Failure::Kind::not_answering, error.what()};
    return {Failure::Kind::failed, prefix(doing) + std::string(error.what())};
}

}  // namespace quorvel::report
