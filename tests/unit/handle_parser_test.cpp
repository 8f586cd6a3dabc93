// The reading of the handle tool's output: which lines name a holder, and
// which pid and name each one gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/handle_tool.h"

namespace quorvel {
namespace {

struct LineCase {
    const char* line;
    std::optional<platform::Pid> pid;  // absent: the line yields no record
    const char* name;
};

// Test output names the row by its line.
void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class HandleLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(HandleLineTest, YieldsTheExpectedRecord) {
    const LineCase& c = GetParam();
    const std::vector<process_info> records = parse_handle_output(c.line);
    if (!c.pid) {
        EXPECT_TRUE(records.empty()) << "from: " << c.line;
        return;
    }
    ASSERT_EQ(records.size(), 1u) << "from: " << c.line;
    EXPECT_EQ(records[0].pid, *c.pid);
    EXPECT_EQ(records[0].name, c.name);
    EXPECT_EQ(records[0].exe, "Unknown");
    EXPECT_EQ(records[0].cmdline, "Found via handle.exe");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HandleLineTest,
    ::testing::Values(
        // The name is the token after the pid token, whatever it is.
        LineCase{"app.exe pid:310 type: File", 310, "type:"}, LineCase{"pid:77", 77, "Unknown"},
        LineCase{"PID:42 notepad", 42, "notepad"},  // "pid:" in any case
        LineCase{"pid: 310", std::nullopt, ""},     // nothing after the colon spoils the line
        LineCase{"pid:0", std::nullopt, ""}, LineCase{"pid:12abc notepad", std::nullopt, ""},
        LineCase{"pid:0 x pid:5 y", 5, "y"},  // tokens passed over while the pid is 0
        LineCase{"a pid:5 pid:6 b", 6, "b"},  // a later pid token replaces the earlier one
        LineCase{"pid:5 x pid:", 5, "x"},     // the walk stops at the name
        // The text between the first and second colon is the number.
        LineCase{"explorer.exe pid:1234:extra type: File", 1234, "type:"}, LineCase{"pid:+7 editor", 7, "editor"},
        LineCase{"pid:5, editor", std::nullopt, ""}, LineCase{"pid:[5] editor", std::nullopt, ""},
        LineCase{"pid:99999999999999999999 editor", std::nullopt, ""},  // no integer of ours holds it
        // A negative number names no process (as a signal target it would
        // name a process group), so it gives no holder.
        LineCase{"pid:-5 editor", std::nullopt, ""},
        LineCase{"x\tpid:8\t\teditor  ", 8, "editor"},  // runs of any white space separate tokens
        LineCase{"no holder on this line", std::nullopt, ""},
        LineCase{"rapid:5 editor", std::nullopt, ""}));  // only a token that starts with "pid:" counts

TEST(HandleOutputTest, KeepsOutputOrderAndDuplicatesAndSkipsBadLines) {
    const std::string text =
        "Nthandle v5.0 - Handle viewer\n"
        "\n"
        "editor.exe pid:30 type: File C:\\data\\a.txt\n"
        "broken pid: 31\n"
        "shell.exe pid:20 type: File C:\\data\\a.txt\n"
        "editor.exe pid:30 type: File C:\\data\\a.txt";  // last line without a line feed
    const std::vector<process_info> records = parse_handle_output(text);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].pid, 30);
    EXPECT_EQ(records[1].pid, 20);
    EXPECT_EQ(records[2].pid, 30);
    EXPECT_EQ(records[1].name, "type:");
}

TEST(HandleOutputTest, EmptyOutputGivesNoRecords) { EXPECT_TRUE(parse_handle_output("").empty()); }

// Output arrives in pieces cut anywhere, a CR LF included: the lines and
// where each starts are the same for every cut.
TEST(HandleOutputTest, LinesAreTheSameWhereverTheOutputIsCut) {
    const std::string text = "ab\r\ncd\ref\n\r\ngh";
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"ab", 0}, {"cd", 4}, {"ef", 7}, {"", 10}, {"gh", 12}};
    for (std::size_t first = 0; first <= text.size(); ++first) {
        for (std::size_t second = first; second <= text.size(); ++second) {
            HandleOutputLines lines;
            std::vector<std::pair<std::string, std::size_t>> got;
            const auto take = [&](std::string_view line) { got.emplace_back(std::string(line), lines.line_start()); };
            lines.feed(std::string_view(text).substr(0, first), take);
            lines.feed(std::string_view(text).substr(first, second - first), take);
            lines.feed(std::string_view(text).substr(second), take);
            lines.finish(take);
            EXPECT_EQ(got, expected) << "cut at " << first << " and " << second;
        }
    }
}

}  // namespace
}  // namespace quorvel
