#include "analysis/handle_tool.h"

#include <cctype>
#include <charconv>
#include <exception>
#include <optional>

#include "analysis/diagnostics.h"
#include "platform/errors.h"

namespace quorvel {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> split_tokens(const std::string& line) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// The whole text must be a decimal integer, optionally signed.
std::optional<long long> read_integer(const std::string& text) {
    std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    long long value = 0;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;  // out of range
    return value;
}

// One line's record, if it names a holder.
std::optional<process_info> parse_line(const std::string& line) {
    if (lower(line).find("pid:") == std::string::npos) return std::nullopt;
    std::optional<long long> pid;
    std::string name = kUnknown;
    for (const std::string& token : split_tokens(line)) {
        if (lower(token).rfind("pid:", 0) == 0) {
            const std::size_t first = token.find(':');
            const std::size_t second = token.find(':', first + 1);
            const std::string digits =
                token.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            pid = read_integer(digits);
            if (!pid) return std::nullopt;
            continue;
        }
        if (pid && *pid != 0) {
            name = token;
            break;
        }
    }
    // A negative number names no process; ending "it" would signal a whole
    // process group, so such a line gives no holder.
    if (!pid || *pid <= 0) return std::nullopt;
    process_info record;
    record.pid = *pid;
    record.name = name;
    record.exe = kUnknown;
    record.cmdline = kFoundViaHandle;
    return record;
}

}  // namespace

std::vector<process_info> parse_handle_output(const std::string& text) {
    std::vector<process_info> records;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (auto record = parse_line(text.substr(pos, end - pos))) records.push_back(std::move(*record));
        pos = end + 1;
    }
    return records;
}

std::vector<process_info> find_processes_with_handle(platform::ProgramRunner& runner, const std::string& target,
                                                     std::chrono::milliseconds timeout) {
    try {
        const platform::RunResult result = runner.run(kHandleProgram, {target}, timeout);
        if (result.exit_status != 0) return {};
        return parse_handle_output(platform::decode_system_text(result.output));
    } catch (const platform::ProgramNotFound&) {
        return {};
    } catch (const platform::TimeoutExpired&) {
        return {};
    } catch (const std::exception& e) {
        write_diagnostic_line(std::string("Error using handle.exe: ") + e.what());
        return {};
    }
}

}  // namespace quorvel
