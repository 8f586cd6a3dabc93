// Other programs write text in the system's ANSI code page.
#include "platform/errors.h"
#include "platform/text.h"

#include "platform/windows/win_util.h"

namespace quorvel::platform {

std::string decode_system_text(const std::string& bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() > 0x7FFFFFFF) throw PlatformError("output too large to decode");
    const int n =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n == 0) throw PlatformError("output is not text in the system's encoding");
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    return fold_line_endings(win::narrow(text));
}

}  // namespace quorvel::platform
