// Windows path rules: '\' separator ('/' read as one), names compared as the
// file system compares them, ordinal and ignoring letter case.
#include "platform/paths.h"
#include "platform/processes.h"

#include "platform/windows/win_util.h"

#include <stdexcept>
#include <vector>

namespace quorvel::paths {

namespace win = platform::win;

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Grows the buffer until the directory fits. GetCurrentDirectoryW returns the size needed,
// counting the terminator, when the buffer is short, and the length without it when it fits, so n
// < size means success.
std::wstring current_directory() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) throw std::runtime_error("cannot read the current directory");
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.assign(n, L'\0');
    }
}

// TRUE makes the ordinal comparison ignore case; only the given counts are compared, so neither
// string needs a terminator.
bool equal_ignoring_case(const wchar_t* a, std::size_t na, const wchar_t* b, std::size_t nb) {
    return ::CompareStringOrdinal(a, static_cast<int>(na), b, static_cast<int>(nb), TRUE) == CSTR_EQUAL;
}

// An attribute-only handle: it reads nothing and blocks no other open.
win::UniqueHandle open_for_attributes(const std::wstring& path) {
    return win::UniqueHandle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

std::string make_absolute(const std::string& path) {
    // As the system's own rule has it, an empty path names the current directory.
    if (path.empty()) return win::narrow(current_directory());
    const std::wstring in = win::wide(path);
    // An embedded NUL would cut the name short at the system call, so it would name a different
    // path.
    if (in.find(L'\0') != std::wstring::npos) throw std::runtime_error("path holds a NUL character");
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(in.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) throw std::runtime_error("cannot make the path absolute: " + path);
        if (n < buf.size()) {
            buf.resize(n);
            return win::narrow(buf);
        }
        // Follows the same growth rule as current_directory: here n is the size needed, including
        // the terminator.
        buf.assign(n, L'\0');
    }
}

std::optional<std::string> resolve(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const win::UniqueHandle h = open_for_attributes(win::wide(path));
    if (!h) return std::nullopt;
    // Goes through an open handle, so the path must exist and be openable; any failure gives no
    // result.
    const auto final = win::final_path(h.get());
    if (!final) return std::nullopt;
    return win::narrow(*final);
}

bool same_path(const std::string& a, const std::string& b) {
    const std::wstring wa = win::wide(a), wb = win::wide(b);
    return equal_ignoring_case(wa.data(), wa.size(), wb.data(), wb.size());
}

// True only for a strict descendant. "C:\a\b" lies below "C:\a", while "C:\a" itself, "C:\ab" and
// "C:\a\" with nothing after the separator do not.
bool lies_below(const std::string& path, const std::string& dir) {
    const std::wstring p = win::wide(path), d = win::wide(dir);
    if (d.empty() || p.size() <= d.size()) return false;
    if (!equal_ignoring_case(p.data(), d.size(), d.data(), d.size())) return false;
    // Covers "C:\" and "C:\x": the prefix already ends at a separator and the path is longer, so
    // anything after it lies below.
    if (is_separator(d.back())) return true;  // a root such as C:\ already ends in one
    return is_separator(p[d.size()]) && p.size() > d.size() + 1;
}

bool exists(const std::string& path) {
    // Any readable attributes count as existing; a failed query, whatever its reason, reads as
    // absent.
    return !path.empty() && ::GetFileAttributesW(win::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attrs = ::GetFileAttributesW(win::wide(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The identity comes from an attribute-only handle, so another process's sharing mode does not
// stop the lookup.
std::optional<platform::FileId> file_id(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const win::UniqueHandle h = open_for_attributes(win::wide(path));
    if (!h) return std::nullopt;
    return win::file_id_of(h.get());
}

}  // namespace quorvel::paths
