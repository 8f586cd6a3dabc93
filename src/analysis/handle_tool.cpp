#include "analysis/handle_tool.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <optional>
#include <unordered_set>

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

void HandleOutputLines::feed(std::string_view piece, const LineSink& on_line) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') {  // the LF of a CR LF: the CR ended the line already
                start = i + 1;
                ++line_start_;
                continue;
            }
        }
        if (c != '\n' && c != '\r') continue;
        hand_over(piece.substr(start, i - start), on_line);
        after_cr_ = c == '\r';
        start = i + 1;
    }
    partial_.append(piece.substr(start));
}

void HandleOutputLines::finish(const LineSink& on_line) {
    if (!partial_.empty()) hand_over({}, on_line);
}

void HandleOutputLines::hand_over(std::string_view tail, const LineSink& on_line) {
    std::size_t length = tail.size();
    if (partial_.empty()) {
        on_line(tail);
    } else {
        partial_.append(tail);
        length = partial_.size();
        on_line(partial_);
        partial_.clear();
    }
    line_start_ += length + 1;
}

namespace {

// Positions in a decoding error ("position 3", "position 3-4") are counted
// from the start of the line; the reader wants them from the start of the
// output.
std::string shift_positions(const std::string& message, std::size_t offset) {
    static const std::string kWord = "position ";
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = message.find(kWord, pos);
        if (at == std::string::npos) break;
        std::size_t i = at + kWord.size();
        out.append(message, pos, i - pos);
        for (int number = 0; number < 2; ++number) {
            std::size_t end = i;
            while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
            if (end == i) break;
            out += std::to_string(std::stoull(message.substr(i, end - i)) + offset);
            i = end;
            if (number == 0 && i < message.size() && message[i] == '-' && i + 1 < message.size() &&
                message[i + 1] >= '0' && message[i + 1] <= '9') {
                out += '-';
                ++i;
            } else {
                break;
            }
        }
        pos = i;
    }
    out.append(message, pos);
    return out;
}

// True when the line holds "pid:" in any letter case.
bool has_pid_marker(std::string_view line) {
    for (std::size_t at = line.find(':', 3); at != std::string_view::npos; at = line.find(':', at + 1)) {
        if ((line[at - 3] | 0x20) == 'p' && (line[at - 2] | 0x20) == 'i' && (line[at - 1] | 0x20) == 'd') return true;
    }
    return false;
}

// The query's state while the output arrives: one record per pid (the first
// line that names it wins, as discovery keeps it).
class HandleQuery {
public:
    void feed(std::string_view piece) {
        lines_.feed(piece, [this](std::string_view line) { take(line); });
    }
    void finish() {
        lines_.finish([this](std::string_view line) { take(line); });
    }

    const std::optional<std::string>& decode_error() const { return decode_error_; }
    std::vector<process_info> take_records() { return std::move(records_); }

private:
    void take(std::string_view raw) {
        if (decode_error_) return;  // the output is not text; nothing after the fault counts
        // Most lines of a large output are plain ASCII without a holder:
        // they read the same in every system encoding, so they need neither
        // decoding nor a copy.
        const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; });
        if (ascii && !has_pid_marker(raw)) return;
        std::string line;
        try {
            line = ascii ? std::string(raw) : platform::decode_system_text(std::string(raw));
        } catch (const std::exception& e) {
            decode_error_ = shift_positions(e.what(), lines_.line_start());
            return;
        }
        auto record = parse_line(line);
        if (!record || !seen_.insert(record->pid).second) return;
        record->source = HolderSource::handle_tool;
        records_.push_back(std::move(*record));
    }

    HandleOutputLines lines_;
    std::unordered_set<platform::Pid> seen_;
    std::vector<process_info> records_;
    std::optional<std::string> decode_error_;
};

}  // namespace

std::vector<process_info> find_processes_with_handle(platform::ProgramRunner& runner, const std::string& target,
                                                     std::chrono::milliseconds timeout, const std::string& program) {
    try {
        HandleQuery query;
        const int exit_status =
            runner.stream(program, {target}, timeout, [&](std::string_view piece) { query.feed(piece); });
        if (exit_status != 0) return {};
        query.finish();
        if (query.decode_error()) throw platform::PlatformError(*query.decode_error());
        return query.take_records();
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
