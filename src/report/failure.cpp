/*
 * Turns an exception raised while checking, releasing or closing into a Failure that holds a kind
 * and the text to show, and renders a Failure with what was already done before it. Missing,
 * denied and not-answering targets are recognised by type; anything else is labelled by the
 * operation that failed.
 */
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
    // Reached only for a value outside the three enumerators, and then gives no prefix.
    return "";
}

}  // namespace

Failure failure_of(const std::exception& error, Doing doing) {
    // The order of these checks decides the kind. A missing target shows a fixed text, a denied
    // one its escaped message, and a non-answering file system its raw message.
    if (dynamic_cast<const platform::TargetMissing*>(&error)) return {Failure::Kind::missing, kInvalidPathText};
    if (dynamic_cast<const platform::TargetDenied*>(&error))
        return {Failure::Kind::denied, escape_controls(error.what())};
    if (dynamic_cast<const platform::FileSystemNotAnswering*>(&error))
        return {Failure::Kind::not_answering, error.what()};
    return {Failure::Kind::failed, prefix(doing) + std::string(error.what())};
}

std::string describe(const Failure& failure) {
    // For example, text "Disk error" with ended 2 and closed 3 gives "Disk error. Ended 2
    // process(es) and closed 3 handle(s) before this failure."; with only closed 3 the count reads
    // "Closed 3 handle(s)". An empty text gets no period and no space.
    if (failure.ended == 0 && failure.closed == 0) return failure.text;
    std::string text = failure.text;
    if (!text.empty() && text.back() != '.') text += '.';
    std::string done;
    if (failure.ended > 0) done = "Ended " + std::to_string(failure.ended) + " process(es)";
    if (failure.closed > 0)
        done += (done.empty() ? "Closed " : " and closed ") + std::to_string(failure.closed) + " handle(s)";
    return text + (text.empty() ? "" : " ") + done + " before this failure.";
}

}  // namespace quorvel::report
