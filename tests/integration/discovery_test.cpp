// Discovery over real processes: holders started by the test, found by the
// system's own process facility.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <filesystem>

#include "children.h"
#include "real_services.h"

namespace quorvel::testing {
namespace {

// Resolves symlinks and dot segments into one absolute path, and throws if the path does not
// exist, so the holder's executable can be compared with what discovery reports.
std::string real_path(const std::string& path) { return std::filesystem::canonical(path).string(); }

class DiscoveryTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test gets its own services and its own
    // temp folder.
    AnalysisServices services = real_services();
    TempDir temp;

    // Runs discovery with the real process facility, so the results reflect the processes actually
    // running on this machine.
    lock_info holders_of(const std::string& path) { return find_processes_using_file(services, path); }
};

TEST_F(DiscoveryTest, FindsHolderOfFileWithItsExecutableAndCommandLine) {
    const std::string file = temp.file("held.txt");
    Child holder({"--hold", file});
    const lock_info holders = holders_of(file);
    // This is an ASSERT because the next line dereferences the record; with no match the test
    // stops instead of dereferencing nothing.
    ASSERT_EQ(records_for(holders, holder.pid()), 1);
    const process_info& record = *record_for(holders, holder.pid());
    EXPECT_EQ(record.name, "quorvel_test_holder");
    // The expected value is canonicalised, so the reported executable must be the fully resolved
    // path, not the path used to start the holder.
    EXPECT_EQ(record.exe, real_path(holder_program()));
    // The expected command line is the program followed by its arguments, joined by single spaces.
    EXPECT_EQ(record.cmdline, holder_program() + " --hold " + file);
    EXPECT_TRUE(record.start_time.has_value());
}

// Each row: how the holder is started (given the temp folder), and the target.
struct HolderCase {
    const char* label;
    // Both functions take the TempDir, so each row builds its paths inside the running test's own
    // temp folder rather than when the suite is instantiated.
    std::function<std::vector<std::string>(const TempDir&)> holder_args;
    std::function<std::string(const TempDir&)> target;
};

// Test output names the row by its label.
void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.label; }

// The row's name in the test's name: its label's words, each capitalised
// ("working in the folder": WorkingInTheFolder).
std::string test_name(const char* label) {
    std::string name;
    bool word_start = true;
    // Characters that are not letters or digits are dropped and start a new word, so several in a
    // row collapse; "descriptor, mapping and working directory all at once" becomes
    // DescriptorMappingAndWorkingDirectoryAllAtOnce.
    for (const char* p = label; *p; ++p) {
        // isalnum and toupper are undefined for negative char values, so each byte goes through
        // unsigned char first.
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (!std::isalnum(ch)) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(ch)) : static_cast<char>(ch);
        word_start = false;
    }
    return name;
}

// Combines the real-services fixture with a HolderCase parameter, so each row gets a fresh temp
// folder.
class FoundHolderTest : public DiscoveryTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(FoundHolderTest, IsListedOnce) {
    const HolderCase& c = GetParam();
    // holder_args runs first because it creates the files, folders and links that the target then
    // names.
    Child holder(c.holder_args(temp));
    const lock_info holders = holders_of(c.target(temp));
    // Exactly one record is expected even when a row's holder reaches the target in several ways
    // at once.
    EXPECT_EQ(records_for(holders, holder.pid()), 1) << c.label;
}

// The final lambda gives gtest an alphanumeric name for each row, built from its label.
INSTANTIATE_TEST_SUITE_P(
    Sources, FoundHolderTest,
    ::testing::Values(HolderCase{"mapping only",
                                 [](const TempDir& t) {
                                     return std::vector<std::string>{"--map", t.file("mapped.bin")};
                                 },
                                 [](const TempDir& t) { return t.path() + "/mapped.bin"; }},
                      HolderCase{"working in the folder",
                                 [](const TempDir& t) {
                                     return std::vector<std::string>{"--cwd", t.dir("work")};
                                 },
                                 [](const TempDir& t) { return t.path() + "/work"; }},
                      HolderCase{"working below the folder",
                                 [](const TempDir& t) {
                                     // The holder works three levels below the target, so the
                                     // match has to reach past direct children.
                                     return std::vector<std::string>{"--cwd", t.dir("top/mid/deep")};
                                 },
                                 [](const TempDir& t) { return t.path() + "/top"; }},
                      HolderCase{"directory descriptor below the folder",
                                 [](const TempDir& t) {
                                     return std::vector<std::string>{"--hold", t.dir("top/inner")};
                                 },
                                 [](const TempDir& t) { return t.path() + "/top"; }},
                      HolderCase{"file below the folder",
                                 [](const TempDir& t) {
                                     // Creates top/a before the file inside it; the holder then
                                     // holds a file two levels below the target.
                                     t.dir("top/a");
                                     return std::vector<std::string>{"--hold", t.file("top/a/f.txt")};
                                 },
                                 [](const TempDir& t) { return t.path() + "/top"; }},
                      HolderCase{"hard link of the target",
                                 [](const TempDir& t) {
                                     const std::string target = t.file("original.txt");
                                     // Both names lead to the same file, but the holder uses only
                                     // the alias, so the match cannot rest on comparing path
                                     // strings.
                                     std::filesystem::create_hard_link(target, t.path() + "/alias.txt");
                                     return std::vector<std::string>{"--hold", t.path() + "/alias.txt"};
                                 },
                                 [](const TempDir& t) { return t.path() + "/original.txt"; }},
                      HolderCase{"folder reached through a link, held by its resolved path",
                                 [](const TempDir& t) {
                                     // The holder's working directory is given by the real path,
                                     // while the target names the folder through the link, so the
                                     // target has to be resolved before it is compared.
                                     std::filesystem::create_directory_symlink(t.dir("real"), t.path() + "/link");
                                     return std::vector<std::string>{"--cwd", t.dir("real/sub")};
                                 },
                                 [](const TempDir& t) { return t.path() + "/link"; }},
                      HolderCase{"file reached through a linked folder",
                                 [](const TempDir& t) {
                                     std::filesystem::create_directory_symlink(t.dir("real"), t.path() + "/link");
                                     // The reverse of the row above: the file is held by its real
                                     // path, and the target reaches it through the linked folder.
                                     return std::vector<std::string>{"--hold", t.file("real/f.txt")};
                                 },
                                 [](const TempDir& t) { return t.path() + "/link/f.txt"; }},
                      HolderCase{"descriptor, mapping and working directory all at once",
                                 [](const TempDir& t) {
                                     t.dir("all");
                                     return std::vector<std::string>{"--hold", t.file("all/a.txt"),
                                                                     "--map",  t.file("all/b.bin"),
                                                                     "--cwd",  t.path() + "/all"};
                                 },
                                 [](const TempDir& t) { return t.path() + "/all"; }}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return test_name(info.param.label); });

TEST_F(DiscoveryTest, FolderNameIsNotAPrefixMatch) {
    temp.dir("Data");
    // DataSet starts with the letters of Data, so a match by string prefix would wrongly list this
    // holder for /Data.
    Child holder({"--cwd", temp.dir("DataSet"), "--hold", temp.file("DataSet/x.txt")});
    EXPECT_EQ(records_for(holders_of(temp.path() + "/Data"), holder.pid()), 0);
    EXPECT_EQ(records_for(holders_of(temp.path() + "/DataSet"), holder.pid()), 1);
}

TEST_F(DiscoveryTest, RelativeTargetIsMadeAbsolute) {
    const std::string file = temp.file("rel.txt");
    Child holder({"--hold", file});
    char here[PATH_MAX];
    // getcwd returns null if the working directory does not fit in the buffer, and without it no
    // relative path can be built.
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    const std::string relative = std::filesystem::relative(file, here).string();
    EXPECT_EQ(records_for(holders_of(relative), holder.pid()), 1);
}

// Changes this process's working directory for one test.
class WorkingIn {
public:
    // Saves the current directory before switching; the destructor switches back so later tests
    // are not affected. current_path throws if the directory cannot be entered.
    explicit WorkingIn(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingIn() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// The checker working in the folder does not hold it against itself.
TEST_F(DiscoveryTest, NeverListsItsOwnProcess) {
    const std::string folder = temp.dir("mine");
    // Puts the test process itself below the folder, so without its own exclusion it would count
    // as a holder through its working directory.
    WorkingIn here(temp.dir("mine/sub"));
    EXPECT_EQ(records_for(holders_of(folder), ::getpid()), 0);
    EXPECT_FALSE(is_file_locked(services, folder).locked());
    // Once another process holds the folder, that holder is found while the test process is still
    // left out.
    Child holder({"--cwd", folder});
    const lock_info holders = holders_of(folder);
    EXPECT_EQ(records_for(holders, ::getpid()), 0);
    EXPECT_EQ(records_for(holders, holder.pid()), 1);
}

TEST_F(DiscoveryTest, FolderIsLockedExactlyWhileSomethingIsHeldBelowIt) {
    const std::string folder = temp.dir("box");
    const std::string file = temp.file("box/inside.txt");

    // Before any holder starts, the folder contains a file that nobody has open, so nothing should
    // be found.
    const ProbeResult idle = is_file_locked(services, folder);
    EXPECT_FALSE(idle.locked());
    EXPECT_TRUE(idle.holders.empty());

    Child holder({"--hold", file});
    const ProbeResult held = is_file_locked(services, folder);
    EXPECT_TRUE(held.locked());
    EXPECT_EQ(records_for(held.holders, holder.pid()), 1);
}

// The whole result must be empty, not just empty for one pid, so no process on the machine may
// hold the new file.
TEST_F(DiscoveryTest, NobodyHoldsAFreshFile) { EXPECT_TRUE(holders_of(temp.file("free.txt")).empty()); }

}  // namespace
}  // namespace quorvel::testing
