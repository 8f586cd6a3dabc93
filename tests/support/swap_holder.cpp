// A holder for the tests of replacing descriptors in running processes.
// Each mode holds a file, says "ready PID" on standard output, goes on with
// its own work when told (a line on standard input, or a file appearing),
// and prints what it saw; its exit status is 0 when its own work went as
// it would have without anyone touching it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(1, text.data(), text.size()) < 0) std::_Exit(9);
}

// One line from standard input, read with the plain system call.
std::string line_in() {
    std::string out;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) {
            say("read interrupted");
            std::_Exit(3);
        }
        if (n <= 0 || c == '\n') return out;
        out += c;
    }
}

void ready() { say("ready " + std::to_string(::getpid())); }

int open_or_die(const char* path, int flags) {
    const int fd = ::open(path, flags, 0644);
    if (fd < 0) std::_Exit(8);
    return fd;
}

long long now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    const std::string mode = argv[1];
    const char* file = argv[2];
    if (mode == "write-loop" && argc == 4) {
        // Writes until the stop file appears; every write must succeed.
        const int fd = open_or_die(file, O_WRONLY | O_APPEND);
        ready();
        long failed = 0;
        long written = 0;
        while (::access(argv[3], F_OK) != 0) {
            if (::write(fd, "x", 1) == 1) ++written;
            else ++failed;
        }
        say("failed writes " + std::to_string(failed));
        return failed == 0 && written > 0 ? 0 : 1;
    }
    if (mode == "read-thread") {
        // One thread blocked reading a pipe, the main one holding the file
        // and waiting for it.
        const int fd = open_or_die(file, O_RDONLY);
        std::string got;
        std::thread reader([&] { got = line_in(); });
        ready();
        reader.join();
        say("read " + got);
        char c = 0;
        say(::read(fd, &c, 1) == 0 ? "file at end" : "file has data");
        return 0;
    }
    if (mode == "sleep" && argc == 4) {
        const int fd = open_or_die(file, O_RDONLY);
        const long ms = std::atol(argv[3]);
        ready();
        const long long start = now_ms();
        timespec wait{ms / 1000, (ms % 1000) * 1000000L};
        if (::nanosleep(&wait, nullptr) != 0) {
            say("sleep interrupted");
            return 2;
        }
        const long long slept = now_ms() - start;
        say(slept >= ms ? "slept in full" : "slept " + std::to_string(slept) + " ms only");
        ::close(fd);
        return slept >= ms ? 0 : 1;
    }
    if (mode == "threads" && argc == 4) {
        // Threads that spin, and threads that wait on a condition.
        const int fd = open_or_die(file, O_RDWR);
        const int count = std::atoi(argv[3]);
        std::atomic<bool> stop{false};
        std::atomic<long> spins{0};
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                if (i % 2 == 0) {
                    while (!stop) spins.fetch_add(1, std::memory_order_relaxed);
                } else {
                    std::unique_lock lock(m);
                    cv.wait(lock, [&] { return stop.load(); });
                }
            });
        ready();
        line_in();
        {
            std::lock_guard lock(m);
            stop = true;
        }
        cv.notify_all();
        for (std::thread& t : threads) t.join();
        say("threads " + std::to_string(threads.size()));
        say(::write(fd, "late", 4) == 4 ? "write done" : "write failed");
        return spins > 0 ? 0 : 1;
    }
    if (mode == "reuse" && argc == 4) {
        // Writes through its number after being told, then opens another
        // file: the number is still taken.
        const int fd = open_or_die(file, O_RDWR);
        ready();
        line_in();
        say(::write(fd, "late", 4) == 4 ? "write done" : "write failed");
        const int other = open_or_die(argv[3], O_WRONLY | O_CREAT | O_TRUNC);
        say(other == fd ? "other took the number" : "other has its own number");
        say(::write(other, "other", 5) == 5 ? "other written" : "other not written");
        return 0;
    }
    if (mode == "swap" && argc == 4) {
        // Closes the file and opens another, which takes its number.
        int fd = open_or_die(file, O_RDWR);
        ready();
        line_in();
        ::close(fd);
        fd = open_or_die(argv[3], O_RDWR | O_CREAT | O_TRUNC);
        say("swapped");
        line_in();
        say(::write(fd, "mine", 4) == 4 ? "write done" : "write failed");
        return 0;
    }
    if (mode == "map") {
        const int fd = open_or_die(file, O_RDONLY);
        void* view = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) return 7;
        ::close(fd);
        ready();
        line_in();
        say(std::string("first byte ") + *static_cast<const char*>(view));
        return 0;
    }
    return 64;
}
