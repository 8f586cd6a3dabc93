/*
 * Performs a planned release and turns its result into a message. carry_out closes the touched
 * holders' handles and the closable network opens, or ends the touched holders, reporting each
 * step through the ReleaseWatch hooks. It then resolves and analyses the target again.
 * outcome_message reads the resulting ReleaseResult, gives success only when the target is seen
 * free or gone, and appends the note about holders ended by force.
 */
#include "app/release_steps.h"

#include "report/reports.h"

namespace quorvel::app {

ReleaseResult carry_out(const ReleasePlan& plan, const AnalysisServices& services, const platform::Target& target,
                        std::chrono::milliseconds grace, const ReleaseWatch& watch) {
    ReleaseResult result;
    result.kind = plan.kind;
    result.target = target;
    platform::ProcessFacility& processes = *services.processes;
    if (plan.kind == ReleaseKind::close) {
        // Asked holders are touched as well as the ended ones, so this assumes the question was
        // answered yes.
        result.closed = release::close_holder_handles(processes, plan.to_release(), watch.progress, watch.each_closed);
        // A network open counts only when a remote facility exists and reports it closed; with no
        // remote facility, the opens are skipped without a count.
        for (const platform::Remote& open : plan.network)
            if (services.remote && services.remote->close(open) == platform::HandleClosing::closed)
                ++result.closed.network;
    } else {
        result.ended = release::terminate_holders(
            processes, plan.to_release(), grace, watch.progress,
            [&](const process_info& holder, release::Outcome outcome) {
                // Each holder is recorded as its outcome arrives, and the outcome is forwarded to
                // each_ended only when that hook is set.
                if (release::ended(outcome)) result.ended_holders.push_back(holder);
                if (outcome == release::Outcome::killed) result.forced.push_back(holder);
                if (watch.each_ended) watch.each_ended(holder, outcome);
            },
            watch.waiting);
        result.grace = grace;
    }
    // Claim only what is seen: the target looked up and analysed again, also
    // when nothing was ended (a holder that left by itself meanwhile leaves
    // the target free, and the answer before the release would be stale).
    try {
        // If resolve throws, result.target keeps the target passed in. TargetMissing is caught
        // before std::exception, so a vanished target reads as gone rather than unchecked, and any
        // other std::exception is stored in unchecked instead of being rethrown.
        result.target = services.resolve(target.absolute);
        result.after = analyse(services, result.target);
    } catch (const platform::TargetMissing&) {
        result.target_gone = true;  // its holder removed it (a lock file): nothing holds it now
    } catch (const std::exception& e) {
        result.unchecked = e.what();
    }
    return result;
}

namespace {

// " and N network open(s)", where a file server's opens were closed.
std::string network_closed(const ReleaseResult& result) {
    return result.closed.network > 0 ? " and " + std::to_string(result.closed.network) + " network open(s)" : "";
}

// "Ended N process(es)" or "Closed K handle(s) in M process(es)".
std::string what_was_done(const ReleaseResult& result) {
    // Example: 3 handles in 2 processes and 1 network open read "Closed 3 handle(s) in 2
    // process(es) and 1 network open(s)".
    if (result.kind == ReleaseKind::close)
        return "Closed " + std::to_string(result.closed.handles) + " handle(s) in " +
               std::to_string(result.closed.processes) + " process(es)" + network_closed(result);
    return "Ended " + std::to_string(result.ended) + " process(es)";
}

// The message without the processes ended by force.
Message decided(const ReleaseResult& result) {
    const bool close = result.kind == ReleaseKind::close;
    // An end that ended nothing warns before the target's state is looked at, even if the target
    // is free now.
    if (!close && result.ended == 0) return {Tone::warning, release::kNothingEndedText};
    if (!result.unchecked.empty())
        return {Tone::warning,
                what_was_done(result) + ", but the file/folder could not be checked again: " + result.unchecked};
    // A close that closed network opens uses the counted wording, because closed_text takes only
    // the handle and process counts.
    if (result.freed())
        return {Tone::success, close && result.closed.network > 0
                                   ? what_was_done(result) + ". The file/folder is now free."
                               : close ? release::closed_text(result.closed.handles, result.closed.processes)
                                       : release::success_text(result.ended)};
    const ProbeResult& after = *result.after;
    switch (after.verdict) {
        case Verdict::not_verified:
            return {Tone::warning,
                    what_was_done(result) +
                        ", but the file/folder could not be verified free: not every process could be inspected."};
        case Verdict::access_denied:
            return {Tone::warning, what_was_done(result) +
                                       ". Nothing holds the file/folder now, but it cannot be opened for writing."};
        // unlocked cannot arrive here because freed() has already returned; locked and unlocked
        // both fall through to the still-locked texts.
        case Verdict::locked:
        case Verdict::unlocked: break;
    }
    if (close)
        return {Tone::warning,
                release::closed_still_locked_text(result.closed.handles, release::held_beyond_handles(after.holders))};
    // restarted_services_text compares the holders that were ended with those holding the target
    // now.
    return {Tone::warning, release::still_locked_text(result.ended) +
                               release::restarted_services_text(result.ended_holders, after.holders)};
}

}  // namespace

Message outcome_message(const ReleaseResult& result) {
    Message message = decided(result);
    // Appended to every message; forced is filled only by an end.
    message.text += release::forced_text(result.forced, result.grace);
    return message;
}

}  // namespace quorvel::app
