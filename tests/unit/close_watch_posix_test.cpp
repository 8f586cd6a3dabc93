// The close watch behind quorvel-check --wait, on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/close_watch.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Opening read-only and closing at once makes the close the watch reacts to. ASSERT here ends only
// this helper.
void open_and_close(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// A wait of up to 60 s must end well under 30 s, which only a close seen by the watch explains.
// For a folder, the close of a file inside it is enough.
TEST(CloseWatchTest, ACloseOfTheFileOrOfAFileInTheFolderWakesTheWait) {
    TempDir dir;
    const std::string file = dir.file("watched.txt");
    const std::string folder = dir.dir("watched folder");
    const std::string inner = dir.file("watched folder/inner.txt");
    const struct { std::string watched, closed; } cases[] = {{file, file}, {folder, inner}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.watched);
        const auto watch = platform::watch_closes(c.watched);
        watch->clear();
        open_and_close(c.closed);
        const auto start = Clock::now();
        watch->wait(60s);
        EXPECT_LT(Clock::now() - start, 30s);
    }
}

// After clear, a close made before it no longer wakes the wait, so the full 100 ms passes. A path
// that does not exist still gives a watch that waits out its time.
TEST(CloseWatchTest, ClearForgetsEarlierClosesAndTheWaitLastsItsTimeout) {
    TempDir dir;
    const std::string file = dir.file("watched.txt");
    for (const std::string& watched : {file, dir.path() + "/missing"}) {
        SCOPED_TRACE(watched);
        const auto watch = platform::watch_closes(watched);
        if (watched == file) open_and_close(file);
        watch->clear();
        const auto start = Clock::now();
        watch->wait(100ms);
        EXPECT_GE(Clock::now() - start, 100ms);
    }
}

}  // namespace
}  // namespace quorvel::testing
