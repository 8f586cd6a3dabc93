// The process environment block route: basic information gives the block's
// address, the block points at the process parameters, which hold the
// command line and the current directory as counted UTF-16 strings. The
// layout is that of 64-bit processes (and the native block of 32-bit ones
// running under WOW64, whose current directory there may lag behind).
#include "platform/windows/process_parameters.h"

#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::platform::win {
namespace {

constexpr std::size_t kProcessParametersOffset = 0x20;  // in the block
constexpr std::size_t kCurrentDirectoryOffset = 0x38;   // CurrentDirectory.DosPath in the parameters
constexpr std::size_t kCommandLineOffset = 0x70;        // CommandLine in the parameters
constexpr USHORT kMaxStringBytes = 0xFFFE;

struct CountedString {
    USHORT length;  // bytes
    USHORT maximum_length;
    ULONG padding;
    std::uint64_t buffer;
};
static_assert(sizeof(CountedString) == 16);

template <typename T>
bool read(HANDLE process, std::uint64_t address, T& out) {
    SIZE_T got = 0;
    return ::ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), &out, sizeof out, &got) &&
           got == sizeof out;
}

std::optional<std::wstring> read_parameter_string(HANDLE process, std::size_t offset) {
    PROCESS_BASIC_INFORMATION basic{};
    ULONG len = 0;
    if (::NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &len) < 0 ||
        basic.PebBaseAddress == nullptr)
        return std::nullopt;
    std::uint64_t parameters = 0;
    if (!read(process, reinterpret_cast<std::uint64_t>(basic.PebBaseAddress) + kProcessParametersOffset, parameters) ||
        parameters == 0)
        return std::nullopt;
    CountedString s{};
    if (!read(process, parameters + offset, s) || s.length > kMaxStringBytes || s.length % 2 != 0) return std::nullopt;
    if (s.length == 0) return std::wstring();
    if (s.buffer == 0) return std::nullopt;
    std::wstring text(s.length / 2, L'\0');
    SIZE_T got = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<LPCVOID>(s.buffer), text.data(), s.length, &got) ||
        got != s.length)
        return std::nullopt;
    return text;
}

}  // namespace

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

std::optional<std::wstring> read_command_line(HANDLE process) {
    return read_parameter_string(process, kCommandLineOffset);
}

std::optional<std::wstring> read_current_directory(HANDLE process) {
    return read_parameter_string(process, kCurrentDirectoryOffset);
}

}  // namespace quorvel::platform::win
