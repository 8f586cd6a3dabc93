// Windows path rules against the real system: the full-path rule, names
// compared ignoring case, folders below folders, and file identity.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/target.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel {
namespace {

using paths::lies_below;
using paths::same_path;

TEST(WindowsPaths, MakeAbsoluteFollowsTheSystemsFullPathRule) {
    testing::TempDir tmp;
    const std::string dir = tmp.dir("Work");
    wchar_t saved[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryW(testing::widen(dir).c_str()));
    const std::string drive = dir.substr(0, 2);  // "C:"
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a.txt", dir + "\\a.txt"},
        {"sub/./x/../b.txt", dir + "\\sub\\b.txt"},  // '/' read as a separator; '.' and '..' folded
        {"..\\Work\\c.txt", dir + "\\c.txt"},
        {drive + "\\One\\\\Two", drive + "\\One\\Two"},  // repeated separators folded
        {drive + "d.txt", dir + "\\d.txt"},              // a drive but no root: that drive's current directory
        {"", dir},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::make_absolute(c.in), c.out) << c.in;
    // Letter case is kept as typed.
    EXPECT_EQ(paths::make_absolute("MiXeD.Txt"), dir + "\\MiXeD.Txt");
    ::SetCurrentDirectoryW(saved);
}

TEST(WindowsPaths, SamePathIgnoresLetterCaseButNothingElse) {
    EXPECT_TRUE(same_path("C:\\Data\\a.txt", "c:\\DATA\\A.TXT"));
    EXPECT_TRUE(same_path("C:\\Ünïcode\\É", "c:\\üNÏCODE\\é"));
    EXPECT_FALSE(same_path("C:\\Data\\a.txt", "C:\\Data\\a.txt2"));
    EXPECT_FALSE(same_path("C:\\Data", "C:\\Data\\"));
}

TEST(WindowsPaths, LiesBelowNeedsTheSeparatorAfterTheFolder) {
    struct Case {
        const char* path;
        const char* dir;
        bool below;
    } cases[] = {
        {"C:\\Data\\a.txt", "C:\\Data", true},
        {"c:\\data\\sub\\a.txt", "C:\\Data", true},  // letter case ignored
        {"C:\\Data/a.txt", "C:\\Data", true},        // '/' is a separator too
        {"C:\\DataSet\\a.txt", "C:\\Data", false},   // the folder name must end at a separator
        {"C:\\DataSet", "C:\\Data", false},
        {"C:\\Data", "C:\\Data", false},  // the folder itself is not below itself
        {"C:\\Data\\", "C:\\Data", false},
        {"C:\\a.txt", "C:\\", true},  // a root already ends in its separator
        {"C:\\", "C:\\", false},
        {"D:\\a.txt", "C:\\", false},
        {"C:\\Data\\a.txt", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_below(c.path, c.dir), c.below) << c.path << " below " << c.dir;
}

TEST(WindowsPaths, ExistenceKindAndResolvedForm) {
    testing::TempDir tmp;
    const std::string file = tmp.file("f.txt");
    const std::string dir = tmp.dir("d");
    EXPECT_TRUE(paths::exists(file));
    EXPECT_TRUE(paths::exists(dir));
    EXPECT_FALSE(paths::exists(tmp.path() + "\\missing"));
    EXPECT_FALSE(paths::exists(""));
    EXPECT_FALSE(paths::is_directory(file));
    EXPECT_TRUE(paths::is_directory(dir));

    // The system's final name, without the \\?\ prefix, in the case on disk.
    const auto resolved = paths::resolve(testing::swap_case(file));
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->rfind("\\\\?\\", 0), std::string::npos) << *resolved;
    EXPECT_TRUE(same_path(*resolved, file)) << *resolved;
    EXPECT_FALSE(paths::resolve(tmp.path() + "\\missing").has_value());
}

// Only the answers that say nothing is there make a target missing; a file
// open without sharing is there, and is looked up as a file.
TEST(WindowsPaths, OnlyAbsenceMakesATargetMissing) {
    testing::TempDir tmp;
    const std::string file = tmp.file("f.txt");
    const std::string missing[] = {
        tmp.path() + "\\missing.txt",           // not found
        tmp.path() + "\\no\\such\\folder.txt",  // no folder on the way
        tmp.path() + "\\a<b>.txt",              // a name the system cannot hold
    };
    for (const std::string& name : missing)
        EXPECT_THROW(platform::resolve_target(name), platform::TargetMissing) << name;

    const HANDLE alone = ::CreateFileW(testing::widen(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(alone, INVALID_HANDLE_VALUE);
    const platform::Target held = platform::resolve_target(file);
    ::CloseHandle(alone);
    EXPECT_EQ(held.kind, platform::TargetKind::file);
    EXPECT_TRUE(same_path(held.absolute, file));
}

TEST(WindowsPaths, FileIdIsTheSameForEveryNameOfOneFile) {
    testing::TempDir tmp;
    const std::string file = tmp.file("one.txt");
    const std::string other = tmp.file("two.txt");
    const std::string link = tmp.path() + "\\link.txt";
    ASSERT_TRUE(::CreateHardLinkW(testing::widen(link).c_str(), testing::widen(file).c_str(), nullptr));
    const auto a = paths::file_id(file), b = paths::file_id(link), c = paths::file_id(other);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    EXPECT_FALSE(paths::file_id(tmp.path() + "\\missing").has_value());
}

}  // namespace
}  // namespace quorvel
