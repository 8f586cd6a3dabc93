// quorvel-lookup PID PATH: the lookup helper. Looks PATH up for the process
// PID (its caller) and writes one record (lookup.h) to standard output.
//
// Its caller starts it with nothing open but /dev/null and the pipe it reads,
// in its own working folder (a relative PATH is made absolute here, where a
// stuck file system can only hold this process), and leaves it behind,
// killed, when it does not answer in time. Once the name is absolute, the
// helper moves to "/", so that one left stuck holds no folder of anyone's.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/linux/lookup.h"
#include "platform/paths.h"

namespace {

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel::platform;
    if (argc != 3) return 2;
    char* end = nullptr;
    const long long asking = std::strtoll(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || asking <= 0) return 2;
    std::string record;
    try {
        const std::string absolute = quorvel::paths::make_absolute(argv[2]);
        if (::chdir("/") != 0) {
            // Stays where it was: a helper left behind there is only ours.
        }
        record = linux_lookup::encode(linux_lookup::look_up(absolute, static_cast<Pid>(asking)));
    } catch (const TargetMissing& e) {
        record = linux_lookup::encode_failure('M', e.what());
    } catch (const TargetDenied& e) {
        record = linux_lookup::encode_failure('D', e.path);
    } catch (const std::exception& e) {
        record = linux_lookup::encode_failure('E', e.what());
    }
    write_all(STDOUT_FILENO, record);
    return 0;
}
