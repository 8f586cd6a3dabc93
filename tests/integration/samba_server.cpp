#include "samba_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "hostile.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

bool answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return ok;
}

// Every process whose command line names `text` (the server's private
// configuration): the server and the processes it started per client.
std::vector<pid_t> processes_naming(const std::string& text) {
    std::vector<pid_t> out;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (const dirent* e = ::readdir(proc.get())) {
        // atoi yields 0 for entries such as "self" or ".", so the `pid <= 0` test drops every
        // non-process entry; the test process itself is excluded so the destructor never kills it.
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == ::getpid()) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        // cmdline holds the arguments separated by NUL bytes; the string keeps them, so `find`
        // matches the config path as one whole argument.
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(text) != std::string::npos) out.push_back(pid);
    }
    return out;
}

}  // namespace

bool samba_here() {
    return is_root() && ::access("/usr/sbin/smbd", X_OK) == 0 && ::access("/usr/bin/smbclient", X_OK) == 0;
}

SambaServer::SambaServer(const std::string& share_options) : dir_("/run"), share_options_(share_options) {
    const std::string d = dir_.path();
    // The same subfolders `write_config` names for lock, state, cache, private, pid and ncalrpc,
    // plus the share's own path.
    for (const char* sub : {"lock", "state", "cache", "private", "run", "ncalrpc", "share"}) dir_.dir(sub);
    config_ = d + "/smb.conf";
    file_ = dir_.path() + "/share/budget.txt";
    std::ofstream(file_) << "figures";
    ::chmod(file_.c_str(), 0666);  // any client's account may open it for writing
    // Seeded by pid so concurrent test processes tend to differ; ports fall in 20000..49999, e.g.
    // a draw leaving remainder 12345 gives 32345.
    std::mt19937 pick(static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
        const int port = 20000 + static_cast<int>(pick() % 30000);
        write_config(port);
        // The passdb lives under `private`, which survives the next attempts, so root is
        // registered only once.
        if (attempt == 0) add_user("root");
        // The script's `$0` is the configuration path, the argument after the `-c` script.
        server_ = std::make_unique<Child>(
            std::vector<std::string>{
                "-c", "echo ready; exec smbd -s \"$0\" --foreground --no-process-group </dev/null >/dev/null 2>&1",
                config_},
            "/bin/sh");
        // The wait also ends when smbd exits (for example, when the port is taken), so the port is
        // probed again before it is accepted; otherwise the child is dropped and another port is
        // tried.
        if (wait_until([&] { return answers(port) || server_->exited(); }, 15s) && answers(port)) port_ = port;
        else server_.reset();
    }
    if (port_ == 0) throw std::runtime_error("smbd did not start");
}

// Clients are ended first; then every process naming `config_`, including per-client smbd
// processes the server forked, gets SIGKILL before the server child is released.
SambaServer::~SambaServer() {
    clients_.clear();
    for (pid_t pid : processes_naming(config_)) ::kill(pid, SIGKILL);
    server_.reset();
}

void SambaServer::add_user(const std::string& user) {
    // `-s` reads the new password and its confirmation from standard input, hence two lines;
    // `connect` logs in with the same password.
    const Outcome added =
        run({"/bin/sh", "-c", "printf 'pw-of-test\\npw-of-test\\n' | smbpasswd -c \"$0\" -a -s \"$1\"", config_, user});
    if (added.status != 0) throw std::runtime_error("smbpasswd: " + added.out + added.err);
}

// The shell feeds `commands` first, then `cat` forwards its own standard input, so smbclient stays
// connected for as long as that input stays open.
void SambaServer::connect(const std::string& user, const std::string& commands) {
    clients_.push_back(std::make_unique<Child>(
        std::vector<std::string>{"-c",
                                 "echo ready; { printf '%s\\n' \"$2\"; cat; } | smbclient //127.0.0.1/share -p \"$0\" "
                                 "-U \"$1\"%pw-of-test >/dev/null 2>&1",
                                 std::to_string(port_), user, commands},
        "/bin/sh"));
}

std::string SambaServer::status_json() const { return run({"/usr/bin/smbstatus", "--json", "-s", config_}).out; }

// `share_options_` is written last, so its lines land in the `[share]` section.
void SambaServer::write_config(int port) {
    const std::string d = dir_.path();
    std::ofstream(config_) << "[global]\n  server role = standalone server\n  smb ports = " << port
                           << "\n  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  lock directory = " << d
                           << "/lock\n  state directory = " << d << "/state\n  cache directory = " << d
                           << "/cache\n  private dir = " << d << "/private\n  pid directory = " << d
                           << "/run\n  ncalrpc dir = " << d << "/ncalrpc\n  log file = " << d
                           << "/log.%m\n  passdb backend = tdbsam:" << d
                           << "/private/passdb.tdb\n  load printers = no\n  printing = bsd\n  printcap name = "
                              "/dev/null\n  disable spoolss = yes\n  server min protocol = SMB2\n[share]\n  path = "
                           << d << "/share\n  read only = no\n"
                           << share_options_ << "\n";
}

}  // namespace quorvel::testing
