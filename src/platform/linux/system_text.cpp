// Linux systems write text, file names included, in UTF-8. The C/POSIX
// locale names its character set ASCII (ANSI_X3.4-1968), but that is the
// locale a service or container gets when nobody chose one, not a choice of
// text: ASCII is a subset of UTF-8, and a tool printing a non-ASCII path there
// still prints UTF-8, so we read UTF-8 in every locale. This also keeps the
// answer independent of setlocale(), which is not safe to call while
// analyses run on other threads.
#include "platform/errors.h"
#include "platform/text.h"

namespace quorvel::platform {

std::string decode_system_text(const std::string& bytes) {
    if (const auto error = utf8_error(bytes)) throw PlatformError(*error);
    return fold_line_endings(bytes);
}

}  // namespace quorvel::platform
