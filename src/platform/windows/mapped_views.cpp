/*
 * Finds the files a process has mapped as data views. It walks the process's address space with
 * VirtualQueryEx and names each committed mapped view's file with GetMappedFileNameW. drive_path
 * turns that device-form name into a drive or UNC path through the drive-letter table that
 * drive_devices builds. It accepts names already in DOS form, then tries each drive's device
 * prefix, then the network redirectors. The walk checks the scan control every 256 regions and
 * stops early, marking the result incomplete.
 */
#include "platform/windows/mapped_views.h"

#include "platform/errors.h"
#include "platform/windows/process_access.h"
#include "platform/windows/win_util.h"

#include <psapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <set>

namespace quorvel::platform::win {
namespace {

// A case-insensitive prefix test that also requires the prefix to end at a component boundary:
// "\Device\HarddiskVolume1" matches "\Device\HarddiskVolume1\x" but not
// "\Device\HarddiskVolume10\x".
bool starts_with_folder(const std::string& path, const std::string& prefix) {
    if (path.size() < prefix.size()) return false;
    if (!std::equal(prefix.begin(), prefix.end(), path.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
        return false;
    return path.size() == prefix.size() || path[prefix.size()] == '\\';
}

}  // namespace

DeviceNames drive_devices() {
    DeviceNames out;
    wchar_t drives[512] = {};
    const DWORD n = ::GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
    // Zero means failure, and a result at least the buffer's size means the list did not fit;
    // either way no drives are returned.
    if (n == 0 || n >= std::size(drives)) return out;
    for (const wchar_t* d = drives; *d != L'\0'; d += std::wcslen(d) + 1) {
        const std::wstring drive(d, 2);  // "C:"
        wchar_t device[1024] = {};
        if (::QueryDosDeviceW(drive.c_str(), device, static_cast<DWORD>(std::size(device))) == 0) continue;
        out.emplace_back(narrow(device, std::wcslen(device)), narrow(drive));
    }
    return out;
}

std::string drive_path(const std::string& device_path, const DeviceNames& devices) {
    // Some systems give the name in its DOS form already.
    for (const char* prefix : {"\\??\\", "\\\\?\\"}) {
        const std::string p = prefix;
        if (device_path.rfind(p, 0) == 0 && device_path.size() > p.size() + 1 && device_path[p.size() + 1] == ':')
            return device_path.substr(p.size());
    }
    for (const auto& [device, drive] : devices)
        if (starts_with_folder(device_path, device)) return drive + device_path.substr(device.size());
    for (const char* redirector : {"\\Device\\Mup", "\\Device\\LanmanRedirector"}) {
        if (starts_with_folder(device_path, redirector) && device_path.size() > std::strlen(redirector))
            return "\\" + device_path.substr(std::strlen(redirector));
    }
    return {};
}

std::optional<MappedFiles> mapped_files(std::uint32_t pid, const DeviceNames& devices, const ScanControl& control) {
    UniqueHandle process;
    try {
        process = open_for_query(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
    } catch (const AccessDenied&) {
        return std::nullopt;
    }
    MappedFiles out;
    std::set<std::string> seen;
    const void* last_base = nullptr;
    auto* address = static_cast<const unsigned char*>(nullptr);
    MEMORY_BASIC_INFORMATION region{};
    for (int count = 0; ::VirtualQueryEx(process.get(), address, &region, sizeof region) == sizeof region; ++count) {
        if (count % 256 == 255 && (control.expired() || control.cancelled())) {
            out.complete = false;
            break;
        }
        const auto* next = static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize;
        // A region whose end does not lie past the current address ends the walk, so a wrap at the
        // top of the address space cannot make it loop.
        if (next <= address) break;
        address = next;
        // One name per view: a view's regions share its allocation base.
        if (region.Type != MEM_MAPPED || region.State != MEM_COMMIT || region.AllocationBase == last_base) continue;
        last_base = region.AllocationBase;
        std::wstring name(1024, L'\0');
        DWORD n = ::GetMappedFileNameW(process.get(), region.BaseAddress, name.data(), static_cast<DWORD>(name.size()));
        // A name that fills the buffer may be cut short, so it is asked for again with room for
        // 32768 characters.
        if (n >= name.size() - 1) {
            name.assign(32768, L'\0');
            n = ::GetMappedFileNameW(process.get(), region.BaseAddress, name.data(), static_cast<DWORD>(name.size()));
        }
        if (n == 0) continue;  // a view of no file (shared memory backed by the paging file)
        std::string path = drive_path(narrow(name.data(), n), devices);
        if (!path.empty() && seen.insert(path).second) out.paths.push_back(std::move(path));
    }
    // Checked after the walk, so that a process that ended during it is reported as gone instead
    // of returning a partial list.
    if (has_exited(process.get())) throw NoSuchProcess(error_text("process has exited:", pid, 0));
    return out;
}

}  // namespace quorvel::platform::win
