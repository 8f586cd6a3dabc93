// A stand-in application for the tests: holds files the way real programs
// do, says "ready" on standard output, and lives until its standard input
// closes (so it never outlives the test that started it) or it is ended.
//
//   quorvel_test_holder [--ignore-term] [--cwd DIR] [--hold PATH]... [--map PATH]...
//                       [--hold-many DIR COUNT] [--hold-at FD PATH] [--exit-after-ready]
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    bool exit_after_ready = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (arg == "--cwd") {
            if (::chdir(next()) != 0) return 3;
        } else if (arg == "--hold") {
            if (::open(next(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) < 0) return 4;
        } else if (arg == "--map") {
            const int fd = ::open(next(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) return 5;
            if (::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED) return 5;
            ::close(fd);
        } else if (arg == "--hold-many") {
            const std::string dir = next();
            const int count = std::atoi(next());
            for (int k = 0; k < count; ++k) {
                const std::string path = dir + "/f" + std::to_string(k);
                if (::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644) < 0) return 6;
            }
        } else if (arg == "--hold-at") {
            // Holds PATH at descriptor number FD, leaving a gap below it.
            const int wanted = std::atoi(next());
            const int fd = ::open(next(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0 || ::dup3(fd, wanted, O_CLOEXEC) != wanted) return 7;
            ::close(fd);
        } else if (arg == "--exit-after-ready") {
            exit_after_ready = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    if (exit_after_ready) return 0;
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}
