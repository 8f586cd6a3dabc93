// The Explorer entry's command as text: read back by the Windows
// command-line rules, any item path arrives as the one argument after "--";
// and quorvel.exe's own command line.
#include "shell/shell_entry.h"

#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace quorvel::shell {
namespace {

// Each key's command gets its placeholder replaced by paths full of cmd metacharacters, quotes, a
// UNC prefix and non-ASCII text; read back by the Windows rules, the line must split into exactly
// the program, "--" and the path.
TEST(ShellEntry, CommandHandsAnyPathOverWholeAfterDoubleDash) {
    const std::string program = R"(C:\Program Files (x86)\Quorvel & Co\quorvel.exe)";
    const std::string paths[] = {
        R"(C:\Users\ann\report 2024.docx)",
        R"(C:\Users\ann\-rf & del ^x %PATH% !y! (z);'q'.txt)",
        R"(\\server\share\a b\c.txt)",
        "C:\\Users\\ann\\\u00e9\u4e2d \U0001F50D.txt",
    };
    for (const ShellEntryKey& key : shell_entry_keys()) {
        const auto command = shell_entry_command(program, key.placeholder);
        ASSERT_TRUE(command) << key.key;
        for (const std::string& path : paths) {
            std::string line = *command;
            // Only the first placeholder is replaced, as a command holds it once.
            line.replace(line.find(key.placeholder), key.placeholder.size(), path);
            const auto args = platform::split_windows_command_line(line);
            ASSERT_EQ(args.size(), 3u) << line;
            EXPECT_EQ(args[0].text, program);
            EXPECT_EQ(args[1].text, "--");
            EXPECT_EQ(args[2].text, path);
            // None of these paths ends in a backslash, so none ends in an escaped quote.
            EXPECT_FALSE(args[2].ends_in_escaped_quote);
        }
    }
    // A drive's root ends in a backslash before the closing quote: it arrives
    // in the one shape the program turns back into the backslash.
    std::string line = *shell_entry_command(program, "%V");
    // "D:\" puts a backslash right before the closing quote, which the split rules read as an
    // escaped quote: the argument arrives as D: followed by a quote, with the flag set.
    line.replace(line.find("%V"), 2, "D:\\");
    const auto args = platform::split_windows_command_line(line);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[2].text, "D:\"");
    EXPECT_TRUE(args[2].ends_in_escaped_quote);
}

// The three keys cover every file type, folders and a folder's background; the background key uses
// %V, since there is no item for %1. The icon is the program's first resource, ",0".
TEST(ShellEntry, KeysCoverFilesFoldersAndBackgroundsUnderTheirClasses) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const ShellEntryKey& key : shell_entry_keys()) {
        EXPECT_EQ(key.key, key.parent + "\\Quorvel");
        keys.emplace_back(key.key, key.placeholder);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"*\\shell\\Quorvel", "%1"},
        {"Directory\\shell\\Quorvel", "%1"},
        {"Directory\\Background\\shell\\Quorvel", "%V"},
    };
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(shell_entry_icon(R"(C:\Q\quorvel.exe)"), R"(C:\Q\quorvel.exe,0)");
}

// Any '%' or '"' in the program path, or an empty path, yields no command at all.
TEST(ShellEntry, RefusesAProgramPathThatWouldChangeTheCommand) {
    // '%' is Explorer's placeholder mark; no Windows path holds '"'.
    for (const char* program : {R"(C:\100%\quorvel.exe)", R"(C:\%1\quorvel.exe)", "C:\\a\"b\\quorvel.exe", ""})
        EXPECT_FALSE(shell_entry_command(program, "%1")) << program;
}

// A lone argument is the target at index 1; "--" makes the next argument a target even when it
// looks like an option; options take nothing after them; any other mix is bad_usage with an error
// text, and target_index stays 0 when there is no target.
TEST(ShellEntry, WindowCommandLine) {
    using Action = WindowRequest::Action;
    const struct {
        std::vector<std::string> args;
        Action action;
        std::string target;
        std::size_t target_index;
    } cases[] = {
        {{"quorvel.exe"}, Action::open, "", 0},
        {{"quorvel.exe", R"(C:\a b.txt)"}, Action::open, R"(C:\a b.txt)", 1},
        {{"quorvel.exe", "--", "-x.txt"}, Action::open, "-x.txt", 2},
        {{"quorvel.exe", "--", "--register-shell"}, Action::open, "--register-shell", 2},
        {{"quorvel.exe", "--register-shell"}, Action::register_shell, "", 0},
        {{"quorvel.exe", "--unregister-shell"}, Action::unregister_shell, "", 0},
        {{"quorvel.exe", "--help"}, Action::help, "", 0},
        {{"quorvel.exe", "--register-shell", "C:\\x"}, Action::bad_usage, "", 0},
        {{"quorvel.exe", "--help", "--"}, Action::bad_usage, "", 0},
    };
    for (const auto& c : cases) {
        const WindowRequest request = parse_window_request(c.args);
        EXPECT_EQ(request.action, c.action) << c.args.back();
        EXPECT_EQ(request.target, c.target) << c.args.back();
        EXPECT_EQ(request.target_index, c.target_index) << c.args.back();
        EXPECT_EQ(request.error.empty(), c.action != Action::bad_usage) << c.args.back();
    }
    // The usage text must mention each option and the entry's own label.
    const std::string usage = window_usage_text();
    for (const char* word : {"--register-shell", "--unregister-shell", "--help", "What is using this?"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace quorvel::shell
