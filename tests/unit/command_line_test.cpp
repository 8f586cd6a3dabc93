// The Windows command-line rules, and the one shape among their results that
// the check reads as a folder's trailing backslash.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "cli/options.h"

namespace quorvel::platform {
namespace {

struct Case {
    const char* line;
    std::vector<std::string> args;
    std::vector<bool> escaped_end;  // per argument after the program's name
};

TEST(WindowsCommandLine, SplitsAsTheSystemDoesAndMarksAnEscapedClosingQuote) {
    const Case cases[] = {
        // cmd's completion of a quoted folder: the closing quote follows a backslash.
        {R"(q.exe "C:\dir one\")", {"q.exe", R"(C:\dir one")"}, {true}},
        {R"(q.exe --json "C:\dir one\")", {"q.exe", "--json", R"(C:\dir one")"}, {false, true}},
        {R"(q.exe "C:\dir\\\")", {"q.exe", R"(C:\dir\")"}, {true}},
        // Two backslashes: one stays and the quote closes.
        {R"(q.exe "C:\dir one\\")", {"q.exe", R"(C:\dir one\)"}, {false}},
        // A quote meant as a quote: escaped but then closed, or mid-argument.
        {R"(q.exe "say \"hi\"")", {"q.exe", R"(say "hi")"}, {false}},
        {R"(q.exe a\"b)", {"q.exe", R"(a"b)"}, {false}},
        {R"(q.exe a\")", {"q.exe", R"(a")"}, {false}},
        // The rest of the rules.
        {R"("C:\Program Files\q.exe" x "y z" "")",
         {R"(C:\Program Files\q.exe)", "x", "y z", ""},
         {false, false, false}},
        {R"(q.exe a"b c"d  	e)", {"q.exe", "ab cd", "e"}, {false, false}},
        {R"(q.exe C:\a\b\ "x""y")", {"q.exe", R"(C:\a\b\)", R"(x"y)"}, {false, false}},
        {"q.exe", {"q.exe"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto split = split_windows_command_line(c.line);
        ASSERT_EQ(split.size(), c.args.size());
        for (std::size_t i = 0; i < split.size(); ++i) {
            EXPECT_EQ(split[i].text, c.args[i]) << i;
            if (i > 0) {
                EXPECT_EQ(split[i].ends_in_escaped_quote, c.escaped_end[i - 1]) << i;
            }
        }
    }
}

// Whatever an argument holds, quoting it and splitting the line again gives
// it back, and an argument that needs no quotes keeps none.
TEST(WindowsCommandLine, AQuotedArgumentIsReadBackUnchanged) {
    const std::string hard[] = {
        "",
        "plain",
        "two words",
        R"(C:\dir one\)",
        R"(C:\dir\\)",
        R"(say "hi")",
        R"(a\"b)",
        R"(\\server\share\)",
        "tab\there",
        "line\nend",
        R"(x""y)",
        "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93",
        R"(\)",
        R"(")",
    };
    for (const std::string& arg : hard) {
        const std::string line = "q.exe " + quote_windows_argument(arg) + " next";
        const auto split = split_windows_command_line(line);
        ASSERT_EQ(split.size(), 3u) << line;
        EXPECT_EQ(split[1].text, arg) << line;
        EXPECT_EQ(split[2].text, "next") << line;
    }
    EXPECT_EQ(quote_windows_argument(R"(C:\a\b.txt)"), R"(C:\a\b.txt)");
    EXPECT_EQ(quote_windows_argument(R"(C:\dir one\)"), R"("C:\dir one\\")");
}

TEST(WindowsCommandLine, TheCheckKnowsWherePathStands) {
    const std::pair<std::vector<std::string>, std::size_t> cases[] = {
        {{"x"}, 0},
        {{"--json", "x"}, 1},
        {{"--json", "--wait=3", "--", "-x"}, 3},
    };
    for (const auto& [args, index] : cases) {
        const auto parsed = cli::parse_options(args);
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->path_index, index);
        EXPECT_EQ(parsed.options->path, args[index]);
    }
}

}  // namespace
}  // namespace quorvel::platform
