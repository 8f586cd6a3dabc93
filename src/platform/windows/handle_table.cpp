// The system handle table (NtQuerySystemInformation, the extended handle
// information class): the file handles of every process, unnamed.
#include "platform/windows/handle_table.h"

#include "platform/errors.h"
#include "platform/windows/win_util.h"

#include <winternl.h>

#include <algorithm>
#include <optional>

namespace quorvel::platform::win {
namespace {

constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);

// One entry of the extended handle table, read in place from the buffer, so the field order and
// widths must match what the system writes.
struct HandleEntry {
    PVOID object;
    ULONG_PTR pid;
    ULONG_PTR handle;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG attributes;
    ULONG reserved;
};

// Only the count header and the first entry are declared; the other entries follow in the buffer
// and are indexed up to `count`.
struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};

std::vector<unsigned char> read_handle_table() {
    // The first try uses 1 MiB. After 16 length mismatches in a row the read gives up and throws.
    std::vector<unsigned char> buf(1 << 20);
    for (int attempt = 0; attempt < 16; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status =
            ::NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(kSystemExtendedHandleInformation),
                                       buf.data(), static_cast<ULONG>(buf.size()), &needed);
        if (status == kStatusInfoLengthMismatch) {
            // The table grows while we look: ask for more than it said.
            buf.resize(std::max<std::size_t>(buf.size() * 2, needed + (needed / 4)));
            continue;
        }
        // Only a negative NTSTATUS is an error; any other status returns the filled buffer.
        if (status < 0) throw PlatformError("cannot read the system handle table");
        return buf;
    }
    throw PlatformError("the system handle table keeps growing");
}

}  // namespace

HandleAccess access_of(std::uint32_t granted_access) {
    // GENERIC_ALL counts as both reading and writing. For example, FILE_READ_DATA |
    // FILE_APPEND_DATA gives read_write.
    const bool reads = (granted_access & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
    const bool writes = (granted_access & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
    if (reads && writes) return HandleAccess::read_write;
    if (reads) return HandleAccess::read;
    if (writes) return HandleAccess::write;
    return HandleAccess::none;
}

bool holds_data(std::uint32_t granted_access) {
    // Rights such as READ_CONTROL, FILE_READ_ATTRIBUTES or SYNCHRONIZE alone fall outside this
    // mask, so a handle with only those gives false.
    constexpr std::uint32_t kData = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | DELETE |
                                    GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
    return (granted_access & kData) != 0;
}

std::vector<HandleRecord> read_file_handles() {
    // A handle of a known kind, to learn which type index the table gives files.
    const UniqueHandle marker(
        ::CreateFileW(L"NUL", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    // The marker is opened before the table is read so that its own entry is in this snapshot.
    const std::vector<unsigned char> buf = read_handle_table();
    const auto* table = reinterpret_cast<const HandleTable*>(buf.data());
    const std::size_t count = table->count;
    const std::uint32_t self = ::GetCurrentProcessId();

    std::optional<USHORT> file_type;
    // The search runs only if the marker opened. A zero type index leaves `file_type` unset, so
    // every entry is kept.
    for (std::size_t i = 0; marker && i < count; ++i) {
        const HandleEntry& e = table->entries[i];
        if (e.pid == self && reinterpret_cast<HANDLE>(e.handle) == marker.get()) {
            if (e.object_type_index != 0) file_type = e.object_type_index;
            break;
        }
    }
    std::vector<HandleRecord> out;
    for (std::size_t i = 0; i < count; ++i) {
        const HandleEntry& e = table->entries[i];
        // Without the marker every handle is a candidate: naming sorts out the files.
        if (file_type && e.object_type_index != *file_type) continue;
        // The marker's own entry is dropped; the handle closes when `marker` leaves scope at
        // return.
        if (e.pid == self && reinterpret_cast<HANDLE>(e.handle) == marker.get()) continue;
        out.push_back(HandleRecord{static_cast<std::uint32_t>(e.pid), static_cast<std::uint64_t>(e.handle),
                                   static_cast<std::uint32_t>(e.granted_access),
                                   static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e.object))});
    }
    return out;
}

}  // namespace quorvel::platform::win
