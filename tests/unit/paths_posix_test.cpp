// POSIX path rules against a real file system: the absolute form names the
// file open() reaches (links before '..' included), the working directory is
// read at any depth, and names longer than PATH_MAX still work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/long_paths.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace quorvel::paths {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Identity of what open() reaches for `path`.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// Runs `body` in the folder `fd` with $PWD set to `pwd` (unset when empty),
// then puts both back.
template <typename Body>
void in_folder(int fd, const std::string& pwd, Body body) {
    const int back = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(back, 0);
    const char* old = std::getenv("PWD");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    pwd.empty() ? ::unsetenv("PWD") : ::setenv("PWD", pwd.c_str(), 1);
    ASSERT_EQ(::fchdir(fd), 0);
    body();
    EXPECT_EQ(::fchdir(back), 0);
    ::close(back);
    saved ? ::setenv("PWD", saved->c_str(), 1) : ::unsetenv("PWD");
}

// A chain of 200-byte folder names longer than `length` in all, removed one
// level at a time (no name of it fits in one system call).
class DeepDir {
public:
    DeepDir(const std::string& base, std::size_t length) : path_(base) {
        fds_.push_back(::open(base.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
        while (path_.size() <= length) {
            if (::mkdirat(fds_.back(), kPart.c_str(), 0755) != 0) throw std::runtime_error("mkdirat failed");
            fds_.push_back(::openat(fds_.back(), kPart.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
            path_ += "/" + kPart;
        }
        const int f = ::openat(fds_.back(), "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (f < 0) throw std::runtime_error("cannot create leaf.txt");
        ::close(f);
    }
    ~DeepDir() {
        ::unlinkat(fds_.back(), "leaf.txt", 0);
        for (std::size_t i = fds_.size() - 1; i > 0; --i) {
            ::close(fds_[i]);
            ::unlinkat(fds_[i - 1], kPart.c_str(), AT_REMOVEDIR);
        }
        ::close(fds_[0]);
    }
    DeepDir(const DeepDir&) = delete;
    DeepDir& operator=(const DeepDir&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fds_.back(); }

private:
    inline static const std::string kPart = std::string(200, 'd');
    std::string path_;
    std::vector<int> fds_;
};

TEST(PosixPaths, AbsoluteFormFoldsByTextWhereNoLinkComesBeforeDotDot) {
    const struct {
        std::string typed, absolute;
    } cases[] = {
        {"/a/./b//c/../d", "/a/b/d"}, {"/a/b/..", "/a"}, {"/..", "/"},
        {"/../../x", "/x"},           {"//", "/"},       {"/a/b/", "/a/b"},
        {"/a/.../b", "/a/.../b"},
    };
    for (const auto& c : cases) EXPECT_EQ(make_absolute(c.typed), c.absolute) << c.typed;
}

TEST(PosixPaths, DotDotAfterALinkGoesWhereTheKernelGoes) {
    TempDir d;
    const std::string root = d.path();
    d.dir("real/sub");
    d.dir("other");
    const std::string target = d.file("real/target");
    d.file("real/sub/target2");
    d.file("other/x");
    fs::create_directory_symlink("../real/sub", root + "/other/linkdir");
    fs::create_directory_symlink(root + "/real/sub", root + "/abs");
    fs::create_symlink("other/linkdir", root + "/chain");
    fs::create_symlink("self", root + "/self");
    const struct {
        std::string typed, absolute;
    } cases[] = {
        {"/other/linkdir/../target", "/real/target"},    // relative link
        {"/abs/../target", "/real/target"},              // absolute link
        {"/chain/../target", "/real/target"},            // a link to a link
        {"/other/linkdir/./../target", "/real/target"},  // '.' changes nothing
        {"/other/linkdir/../../other/x", "/other/x"},
        {"/other/linkdir/target2", "/other/linkdir/target2"},  // no '..': the link stays as typed
        {"/other/../real/target", "/real/target"},             // a plain folder folds by text
        {"/missing/../real/target", "/real/target"},
        {"/self/../x", "/x"},  // a loop ends (the kernel says ELOOP); the text folds
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_absolute(root + c.typed), root + c.absolute) << c.typed;
        // Where the kernel reaches a file, it is the same file.
        if (const auto reached = identity(root + c.typed)) {
            EXPECT_EQ(reached, identity(root + c.absolute)) << c.typed;
        }
    }
    EXPECT_EQ(identity(root + "/other/linkdir/../target"), identity(target));

    // From inside the folder, typed relative.
    const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    in_folder(fd, "", [&] { EXPECT_EQ(make_absolute("other/linkdir/../target"), target); });
    ::close(fd);
}

// The working directory at any depth, whatever $PWD says: the system call
// refuses names longer than a page, a $PWD that names this folder is taken,
// and one that does not is ignored.
TEST(PosixPaths, RelativeNameFromAVeryDeepFolder) {
    TempDir d;
    const DeepDir deep(d.path(), 5000);
    const std::string expected = deep.path() + "/leaf.txt";
    const std::string elsewhere = d.dir("elsewhere");
    for (const std::string& pwd : {std::string(), elsewhere, deep.path(), std::string("relative")}) {
        SCOPED_TRACE("PWD=" + pwd.substr(0, 80));
        in_folder(deep.fd(), pwd, [&] {
            EXPECT_EQ(make_absolute("leaf.txt"), expected);
            EXPECT_EQ(make_absolute("./x/../leaf.txt"), expected);
        });
    }
}

TEST(PosixPaths, CurrentDirectoryThatWasRemovedIsAnError) {
    TempDir d;
    const std::string gone = d.dir("gone");
    const int fd = ::open(gone.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    in_folder(fd, gone, [] { EXPECT_THROW(make_absolute("x"), std::runtime_error); });
    ::close(fd);
    EXPECT_EQ(make_absolute("/abs/x"), "/abs/x");  // needs no current directory
}

TEST(PosixPaths, NamesLongerThanPathMaxStillWork) {
    TempDir d;
    const DeepDir deep(d.path(), PATH_MAX + 300);
    const std::string file = deep.path() + "/leaf.txt";
    ASSERT_GT(file.size(), static_cast<std::size_t>(PATH_MAX));
    struct stat st {};
    ASSERT_EQ(::fstatat(deep.fd(), "leaf.txt", &st, 0), 0);

    EXPECT_TRUE(exists(file));
    EXPECT_FALSE(is_directory(file));
    EXPECT_TRUE(is_directory(deep.path()));
    EXPECT_TRUE(is_directory(deep.path() + "/"));
    EXPECT_FALSE(exists(deep.path() + "/missing"));
    ASSERT_TRUE(file_id(file).has_value());
    EXPECT_EQ(file_id(file)->ino, static_cast<std::uint64_t>(st.st_ino));
    // '..' inside a long name is the kernel's to follow.
    EXPECT_FALSE(exists(file + "/../leaf.txt"));  // a file is no folder
    EXPECT_TRUE(exists(deep.path() + "/../" + std::string(200, 'd') + "/leaf.txt"));

    const platform::UniqueFd fd = platform::linux_paths::open_path(file, O_RDONLY);
    ASSERT_TRUE(fd);
    struct stat opened {};
    EXPECT_EQ(::fstat(fd.get(), &opened), 0);
    EXPECT_EQ(opened.st_ino, st.st_ino);
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);

    std::string leaf;
    const platform::UniqueFd parent = platform::linux_paths::open_parent(file, leaf);
    ASSERT_TRUE(parent);
    EXPECT_EQ(leaf, "leaf.txt");
    struct stat in_parent {};
    EXPECT_EQ(::fstatat(parent.get(), leaf.c_str(), &in_parent, 0), 0);
    EXPECT_EQ(in_parent.st_ino, st.st_ino);

    errno = 0;
    EXPECT_FALSE(platform::linux_paths::open_path(deep.path() + "/missing", O_RDONLY));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(make_absolute(deep.path() + "/./x/../leaf.txt"), file);
}

TEST(PosixPaths, ParentOfShortNames) {
    const struct {
        std::string path, leaf;
        std::optional<std::string> folder;  // what the descriptor must be
    } cases[] = {
        {"/", ".", "/"},        {"/etc", "etc", "/"},          {"/etc/hostname", "hostname", "/etc"},
        {"/etc/", "etc/", "/"}, {"relative", "relative", "."}, {"", ".", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string leaf;
        const platform::UniqueFd fd = platform::linux_paths::open_parent(c.path, leaf);
        if (!c.folder) {
            EXPECT_FALSE(fd) << c.path;
            continue;
        }
        ASSERT_TRUE(fd) << c.path;
        EXPECT_EQ(leaf, c.leaf) << c.path;
        struct stat a {
        }, b{};
        EXPECT_EQ(::fstat(fd.get(), &a), 0);
        EXPECT_EQ(::stat(c.folder->c_str(), &b), 0);
        EXPECT_TRUE(a.st_dev == b.st_dev && a.st_ino == b.st_ino) << c.path;
    }
}

}  // namespace
}  // namespace quorvel::paths
