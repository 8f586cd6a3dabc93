// This program's account on Windows: whether its token is elevated, and the
// name an elevated process gives a path on a mapped network drive.
#include <windows.h>

#include <winnetwk.h>

#include <vector>

#include "platform/elevation.h"
#include "platform/text.h"
#include "platform/windows/unique_handle.h"

namespace quorvel::platform {

bool running_with_admin_rights() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    const win::UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
    return elevation.TokenIsElevated != 0;
}

std::string path_for_elevated(const std::string& absolute) {
    // Only a drive-letter path can be on a mapped drive.
    if (absolute.size() < 2 || absolute[1] != ':') return absolute;
    const std::u16string wide = to_utf16(absolute);
    std::vector<unsigned char> buffer(4096);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD rc = ::WNetGetUniversalNameW(reinterpret_cast<LPCWSTR>(wide.c_str()), UNIVERSAL_NAME_INFO_LEVEL,
                                       buffer.data(), &size);
    if (rc == ERROR_MORE_DATA) {
        buffer.resize(size);
        rc = ::WNetGetUniversalNameW(reinterpret_cast<LPCWSTR>(wide.c_str()), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(),
                                     &size);
    }
    // Not a network drive (or the network cannot say): the path as it is.
    if (rc != NO_ERROR) return absolute;
    const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data());
    if (info->lpUniversalName == nullptr) return absolute;
    return to_utf8(std::u16string(reinterpret_cast<const char16_t*>(info->lpUniversalName)));
}

std::string path_for_elevated(const Target& target) { return path_for_elevated(target.absolute); }

}  // namespace quorvel::platform
