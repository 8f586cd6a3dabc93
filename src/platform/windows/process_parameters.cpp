// The process environment block route: the block's address (the 32-bit
// block of a WOW64 process, else the native one), the block points at the
// process parameters, which hold the command line and the current directory
// as counted UTF-16 strings.
#include "platform/windows/process_parameters.h"

#include <winternl.h>

#include <vector>

namespace quorvel::platform::win {
namespace {

constexpr USHORT kMaxStringBytes = 0xFFFE;

struct Layout {
    std::size_t parameters;         // the parameters' pointer, in the block
    std::size_t current_directory;  // CurrentDirectory.DosPath, in the parameters
    std::size_t command_line;       // CommandLine, in the parameters
    std::size_t pointer;            // bytes of a pointer
};

constexpr Layout kLayout64{0x20, 0x38, 0x70, 8};
constexpr Layout kLayout32{0x10, 0x24, 0x40, 4};

// The block's address and width: a WOW64 process answers the WOW64 query
// with its 32-bit block.
std::optional<std::pair<std::uint64_t, BlockWidth>> block_of(HANDLE process) {
    ULONG_PTR wow64_block = 0;
    ULONG len = 0;
    if (::NtQueryInformationProcess(process, ProcessWow64Information, &wow64_block, sizeof wow64_block, &len) >= 0 &&
        wow64_block != 0)
        return std::pair{static_cast<std::uint64_t>(wow64_block), BlockWidth::bits32};
    PROCESS_BASIC_INFORMATION basic{};
    if (::NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &len) < 0 ||
        basic.PebBaseAddress == nullptr)
        return std::nullopt;
    return std::pair{reinterpret_cast<std::uint64_t>(basic.PebBaseAddress), BlockWidth::bits64};
}

ReadMemory memory_of(HANDLE process) {
    return [process](std::uint64_t address, void* out, std::size_t size) {
        SIZE_T got = 0;
        return ::ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), out, size, &got) && got == size;
    };
}

std::optional<std::wstring> read_from(HANDLE process, Parameter which) {
    const auto block = block_of(process);
    if (!block) return std::nullopt;
    return read_parameter(memory_of(process), block->first, block->second, which);
}

}  // namespace

std::optional<std::wstring> read_parameter(const ReadMemory& read, std::uint64_t block, BlockWidth width,
                                           Parameter which) {
    const Layout& layout = width == BlockWidth::bits64 ? kLayout64 : kLayout32;
    std::uint64_t parameters = 0;  // little-endian: a 32-bit pointer fills the low half
    if (!read(block + layout.parameters, &parameters, layout.pointer) || parameters == 0) return std::nullopt;
    // A counted string: length and maximum (bytes), then the buffer's
    // pointer, aligned to the pointer's size.
    USHORT length = 0;
    std::uint64_t buffer = 0;
    const std::size_t at =
        parameters + (which == Parameter::command_line ? layout.command_line : layout.current_directory);
    if (!read(at, &length, sizeof length) || !read(at + layout.pointer, &buffer, layout.pointer)) return std::nullopt;
    if (length > kMaxStringBytes || length % 2 != 0) return std::nullopt;
    if (length == 0) return std::wstring();
    if (buffer == 0) return std::nullopt;
    std::wstring text(length / 2, L'\0');
    if (!read(buffer, text.data(), length)) return std::nullopt;
    return text;
}

std::optional<std::uint64_t> read_directory_handle(const ReadMemory& read, std::uint64_t block, BlockWidth width) {
    const Layout& layout = width == BlockWidth::bits64 ? kLayout64 : kLayout32;
    std::uint64_t parameters = 0;
    if (!read(block + layout.parameters, &parameters, layout.pointer) || parameters == 0) return std::nullopt;
    // CURDIR: the counted string (two lengths, padding, a pointer), then the handle.
    std::uint64_t handle = 0;
    if (!read(parameters + layout.current_directory + 2 * layout.pointer, &handle, layout.pointer) || handle == 0)
        return std::nullopt;
    return handle;
}

std::optional<std::wstring> query_command_line(HANDLE process) {
    constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
    std::vector<unsigned char> buf(4096);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = ::NtQueryInformationProcess(process, kProcessCommandLineInformation, buf.data(),
                                                            static_cast<ULONG>(buf.size()), &needed);
        if (status >= 0) {
            const auto* s = reinterpret_cast<const UNICODE_STRING*>(buf.data());
            return std::wstring(s->Buffer, s->Length / sizeof(wchar_t));
        }
        if (needed <= buf.size()) break;
        buf.resize(needed);
    }
    return std::nullopt;
}

std::optional<std::wstring> read_command_line(HANDLE process) { return read_from(process, Parameter::command_line); }

std::optional<std::wstring> read_current_directory(HANDLE process) {
    return read_from(process, Parameter::current_directory);
}

std::optional<std::uint64_t> read_current_directory_handle(HANDLE process) {
    const auto block = block_of(process);
    if (!block) return std::nullopt;
    return read_directory_handle(memory_of(process), block->first, block->second);
}

}  // namespace quorvel::platform::win
