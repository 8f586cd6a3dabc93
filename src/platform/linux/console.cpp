// Arguments arrive as the bytes the caller passed, which is how file names
// are spelled here; standard output has no text mode, and a terminal takes
// UTF-8 bytes.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console.h"

namespace quorvel::platform {
namespace {

// Writes all of `text` to `fd`; false when the descriptor stopped taking it.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool argument_ends_in_escaped_quote(std::size_t) { return false; }

void use_binary_stdout() {}

bool write_out(std::FILE* stream, const std::string& utf8) {
    const bool all = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    return std::fflush(stream) == 0 && all && !std::ferror(stream);
}

void reserve_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Read-only: a write to it fails (EBADF) as it did while closed.
        const int stand_in = ::open("/dev/null", O_RDONLY | O_NOCTTY);
        if (stand_in >= 0 && stand_in != fd) {
            ::dup2(stand_in, fd);
            ::close(stand_in);
        }
    }
}

void end_process_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

bool stdin_is_terminal() { return ::isatty(0) == 1; }

void discard_typed_ahead() {
    if (::isatty(0) == 1) ::tcflush(0, TCIFLUSH);
}

void keep_running_when_reader_leaves() { ::signal(SIGPIPE, SIG_IGN); }

bool write_to_terminal(const std::string& text) {
    // Without a controlling terminal (a new session: setsid), the one the
    // answer is typed on; never a file that standard error was sent to.
    std::string stdin_terminal;
    if (::isatty(0) == 1)
        if (const char* name = ::ttyname(0)) stdin_terminal = name;
    for (const std::string& name : {std::string("/dev/tty"), stdin_terminal}) {
        if (name.empty()) continue;
        const int tty = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (tty < 0) continue;
        const bool written = ::isatty(tty) == 1 && write_all(tty, text);
        ::close(tty);
        if (written) return true;
    }
    return ::isatty(2) == 1 && write_out(stderr, text);
}

}  // namespace quorvel::platform
