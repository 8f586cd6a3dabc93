// A mount namespace of a test's own: what is mounted there is seen only by
// the processes started in it, and goes with the process that keeps it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "children.h"
#include "hostile.h"

namespace quorvel::testing {

class PrivateMounts {
public:
    // Runs `script` (sh, with `argument` as $0) in a fresh private mount
    // namespace; the namespace lives while this object does. Throws when
    // the script fails.
    PrivateMounts(const std::string& script, const std::string& argument)
        : keeper_(std::vector<std::string>{"-m", "--propagation", "private", "/bin/sh", "-c",
                                           script + " && echo ready && exec cat", argument},
                  "/usr/bin/unshare") {}

    // `argv` run in the namespace.
    std::vector<std::string> in(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(keeper_.pid()) + "/ns/mnt"});
        return argv;
    }
    // A holder started in the namespace.
    std::unique_ptr<Child> hold(const std::vector<std::string>& args) const {
        std::vector<std::string> all = in({holder_program()});
        all.erase(all.begin());
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<Child>(all, "/usr/bin/nsenter");
    }
    // A shell script run in the namespace (sh, `argument` as $0).
    Outcome sh(const std::string& script, const std::string& argument) const {
        return run(in({"/bin/sh", "-c", script, argument}));
    }

private:
    Child keeper_;
};

// Whether this test may make mount namespaces and mount in them.
inline bool can_mount() {
    return is_root() && ::access("/usr/bin/unshare", X_OK) == 0 && ::access("/usr/bin/nsenter", X_OK) == 0;
}

}  // namespace quorvel::testing
