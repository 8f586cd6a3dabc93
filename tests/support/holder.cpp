// A stand-in application for the tests: holds files the way real programs
// do, says "ready" on standard output, and lives until its standard input
// closes (so it never outlives the test that started it) or it is ended.
//
//   quorvel_test_holder [--ignore-term] [--cwd DIR] [--hold PATH]... [--map PATH]...
//                       [--hold-many DIR COUNT] [--hold-at FD PATH] [--exit-after-ready]
//                       [--hold-write PATH] [--thread-hold PATH] [--thread-cwd DIR]
//                       [--chroot DIR] [--io-uring] [--label TEXT] [--leader-exits]
//                       [--heir PATH] [--hold-path PATH] [--churn PATH]
//                       [--bind-private FROM TO] [--become-root SECONDS]
//                       [--listen PATH] [--memfd FD]
//
// Arguments take effect in order. --cwd changes folder one component at a
// time, so it reaches folders whose names are longer than PATH_MAX.
// --hold-write opens for writing without creating (the writer of a FIFO).
// --thread-hold: a thread unshares its file table and opens PATH there.
// --thread-cwd: a thread unshares its file system state and works in DIR.
// --chroot changes the root only (the working folder stays where it was).
// --io-uring sets up an io_uring and maps its rings.
// --label is ignored: it only shows in the command line.
// --leader-exits: after "ready" the main thread exits and another thread
// keeps the process (and its descriptors) alive.
// --hold-path opens with O_PATH only (a name, no access to the file).
// --churn: a thread keeps PATH open at every instant, but through a fresh
// descriptor every millisecond (the new one opened, then the old closed).
// --bind-private: moves into a mount namespace of its own (as a container
// does) and binds FROM on TO there only.
// --become-root SECONDS: (a set-user-ID root copy) sets every user id to
// root, then exits after SECONDS without saying "ready".
// --listen: binds a Unix stream socket to PATH (as given: relative names
// too) and listens on it.
// --memfd: makes a memfd and holds it at descriptor number FD (its only name).
// --heir: on the terminate request, starts a child that opens PATH and lives
// until standard input closes, then exits: ending this holder leaves PATH held.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Changes into `path` one component at a time.
bool change_dir(const std::string& path) {
    if (!path.empty() && path[0] == '/' && ::chdir("/") != 0) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && ::chdir(part.c_str()) != 0) return false;
        start = end + 1;
    }
    return true;
}

// A thread that prepares something in its own context, reports whether it
// worked, and then stays (the process ends from elsewhere).
struct ThreadJob {
    enum Kind { kHoldUnshared, kCwdUnshared } kind;
    std::string path;
    int result_pipe[2];
};

void* thread_job(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    bool ok = false;
    if (job->kind == ThreadJob::kHoldUnshared)
        ok = ::unshare(CLONE_FILES) == 0 && ::open(job->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) >= 0;
    else ok = ::unshare(CLONE_FS) == 0 && change_dir(job->path);
    const char answer = ok ? 'y' : 'n';
    if (::write(job->result_pipe[1], &answer, 1) != 1) return nullptr;
    for (;;) ::pause();
}

bool run_thread_job(ThreadJob::Kind kind, const std::string& path) {
    auto* job = new ThreadJob{kind, path, {-1, -1}};  // lives as long as the thread
    if (::pipe2(job->result_pipe, O_CLOEXEC) != 0) return false;
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, thread_job, job) != 0) return false;
    char answer = 0;
    if (::read(job->result_pipe[0], &answer, 1) != 1) return false;
    // The pipe stays open: with an unshared file table the thread's copy of
    // it is its own anyway.
    return answer == 'y';
}

bool set_up_io_uring() {
    io_uring_params params{};
    const long fd = ::syscall(__NR_io_uring_setup, 4, &params);
    if (fd < 0) return false;
    const size_t size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    return ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, static_cast<int>(fd),
                  IORING_OFF_SQ_RING) != MAP_FAILED;
}

void* churn(void* arg) {
    const char* path = static_cast<const char*>(arg);
    int held = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    for (;;) {
        const int fresh = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fresh >= 0) {
            ::close(held);
            held = fresh;
        }
        ::usleep(1000);
    }
}

const char* heir_path = nullptr;
volatile sig_atomic_t heir_requested = 0;

void request_an_heir(int) { heir_requested = 1; }

// Started by the terminate request (outside the signal handler: fork there
// is not safe everywhere).
[[noreturn]] void leave_an_heir() {
    if (::fork() == 0) {
        ::open(heir_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        char c;
        while (::read(0, &c, 1) > 0) {
        }
    }
    ::_exit(0);
}

void wait_for_stdin_to_close() {
    char buf[64];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) {
            if (heir_requested) leave_an_heir();
            continue;
        }
        return;
    }
}

void* stdin_watcher(void*) {
    wait_for_stdin_to_close();
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    bool exit_after_ready = false;
    bool leader_exits = false;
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
        } else if (arg == "--become-root") {
            // A set-user-ID root copy becomes root in every id, as the
            // program pkexec runs does: its starter may no longer signal it.
            const unsigned seconds = static_cast<unsigned>(std::atoi(next()));
            if (::setresuid(0, 0, 0) != 0) return 11;
            ::sleep(seconds);
            return 0;
        } else if (arg == "--cwd") {
            if (!change_dir(next())) return 3;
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
        } else if (arg == "--hold-write") {
            if (::open(next(), O_WRONLY | O_CLOEXEC | O_NONBLOCK) < 0) return 8;
        } else if (arg == "--thread-hold") {
            if (!run_thread_job(ThreadJob::kHoldUnshared, next())) return 9;
        } else if (arg == "--thread-cwd") {
            if (!run_thread_job(ThreadJob::kCwdUnshared, next())) return 10;
        } else if (arg == "--chroot") {
            if (::chroot(next()) != 0) return 11;
        } else if (arg == "--io-uring") {
            if (!set_up_io_uring()) return 12;
        } else if (arg == "--label") {
            next();
        } else if (arg == "--heir") {
            heir_path = next();
            struct sigaction action {};
            action.sa_handler = request_an_heir;  // no SA_RESTART: the read in progress returns
            ::sigaction(SIGTERM, &action, nullptr);
        } else if (arg == "--hold-path") {
            if (::open(next(), O_PATH | O_CLOEXEC) < 0) return 14;
        } else if (arg == "--churn") {
            const char* path = next();
            if (::access(path, R_OK) != 0) return 15;
            pthread_t thread;
            if (::pthread_create(&thread, nullptr, churn, const_cast<char*>(path)) != 0) return 15;
        } else if (arg == "--bind-private") {
            const char* from = next();
            const char* to = next();
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(from, to, nullptr, MS_BIND, nullptr) != 0)
                return 16;
        } else if (arg == "--leader-exits") {
            leader_exits = true;
        } else if (arg == "--listen") {
            sockaddr_un at{};
            at.sun_family = AF_UNIX;
            std::strncpy(at.sun_path, next(), sizeof at.sun_path - 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0)
                return 17;
        } else if (arg == "--memfd") {
            const int wanted = std::atoi(next());
            const int fd = ::memfd_create("quorvel-test", MFD_CLOEXEC);
            if (fd < 0 || ::write(fd, "data", 4) != 4 || ::dup3(fd, wanted, O_CLOEXEC) != wanted) return 18;
            ::close(fd);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (leader_exits) {
        pthread_t watcher;
        if (::pthread_create(&watcher, nullptr, stdin_watcher, nullptr) != 0) return 13;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    if (exit_after_ready) return 0;
    if (leader_exits) ::pthread_exit(nullptr);
    wait_for_stdin_to_close();
    return 0;
}
