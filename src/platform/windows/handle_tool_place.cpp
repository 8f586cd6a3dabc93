// Where the handle tool may be taken from on Windows. An elevated analysis
// runs it with administrator rights: a handle.exe that an ordinary user
// could put in a folder on PATH (or replace) would run with them, and what
// it prints would steer a release. So with those rights the tool is taken
// only from a folder, and as a file, that only administrators, the system
// and TrustedInstaller may change.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/elevation.h"
#include "platform/runner.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {
namespace {

const std::string kHandleProgram = "handle.exe";

// NT SERVICE\TrustedInstaller, which owns the system's own files.
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool is_administrative(PSID sid) {
    if (sid == nullptr) return false;
    if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinLocalSystemSid)) return true;
    PSID installer = nullptr;
    if (!::ConvertStringSidToSidW(kTrustedInstaller, &installer)) return false;
    const bool same = ::EqualSid(sid, installer) != 0;
    ::LocalFree(installer);
    return same;
}

// Rights that let whoever has them change what the file or folder holds,
// who may change it, or put another in its place.
constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                  FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                  GENERIC_ALL | MAXIMUM_ALLOWED;

// Whether only administrators may change `path`: its owner is one of them,
// and no entry of its access list grants a changing right to anyone else.
bool only_administrators_change(const std::wstring& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, HLOCAL (*)(HLOCAL)> keep(descriptor, ::LocalFree);
    if (!is_administrative(owner) || dacl == nullptr) return false;  // no list: everyone may
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is created inside, not for this
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
            return false;  // a kind we do not read: not proven safe
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kChanging) == 0) continue;
        if (!is_administrative(const_cast<DWORD*>(&allowed->SidStart))) return false;
    }
    return true;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::string> handle_tool_program() {
    if (!running_with_admin_rights()) return kHandleProgram;  // the runner's own search of the PATH folders
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring search(size, L'\0');
    if (size > 0) search.resize(::GetEnvironmentVariableW(L"PATH", search.data(), size));
    const std::wstring name = win::wide(kHandleProgram);
    std::size_t start = 0;
    while (start < search.size()) {
        std::size_t end = search.find(L';', start);
        if (end == std::wstring::npos) end = search.size();
        std::wstring folder = search.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        const bool absolute = folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/');
        if (!absolute) continue;  // relative, or a share another machine controls
        while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
        const std::wstring candidate = folder + (folder.back() == L'\\' ? L"" : L"\\") + name;
        if (!is_file(candidate)) continue;
        // One that others may change is passed over; a safe one further
        // on PATH may still serve.
        if (only_administrators_change(folder) && only_administrators_change(candidate)) return win::narrow(candidate);
    }
    return std::nullopt;
}

}  // namespace quorvel::platform
