/*
 * Decides whether an open file is the target or lies below it. match() lets identity alone settle
 * a plain file when both sides have an identity and the target is not stacked; otherwise the names
 * decide, through match_name(), which checks the absolute and resolved names.
 */
#include "platform/holder_match.h"

#include "platform/paths.h"

namespace quorvel::platform {

Match TargetMatcher::match_name(const std::string& path) const {
    if (path.empty()) return Match::none;
    const auto is = [&](const std::string& name) { return paths::same_path(path, name); };
    if (is(target_.absolute) || (target_.resolved && is(*target_.resolved))) return Match::itself;
    if (!target_.folder()) return Match::none;
    const auto under = [&](const std::string& name) { return paths::lies_below(path, name); };
    if (under(target_.absolute) || (target_.resolved && under(*target_.resolved))) return Match::below;
    return Match::none;
}

Match TargetMatcher::match(const std::string& path, const std::optional<FileId>& id) const {
    const bool identity_decides = target_.id && !target_.stacked;
    if (identity_decides && !target_.folder() && id) return *id == *target_.id ? Match::itself : Match::none;
    const Match by_name = match_name(path);
    if (by_name != Match::none) return by_name;
    // Checked only after the names fail: a folder opened under another name still counts as
    // itself.
    if (identity_decides && target_.folder() && id && *id == *target_.id) return Match::itself;
    return Match::none;
}

}  // namespace quorvel::platform
