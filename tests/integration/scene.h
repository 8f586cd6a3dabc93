// A fresh folder for one hostile case, and what the case mounted or
// attached there, taken away again at its end, last first.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace quorvel::testing {

class Scene {
public:
    Scene() = default;
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name, const std::string& content = "data") const {
        return dir_.file(name, content);
    }
    std::string dir(const std::string& name) const { return dir_.dir(name); }

    // Each false (with `skip` saying why) when the machine does not allow it.
    bool bind(const std::string& from, const std::string& to);
    bool mount_tmpfs(const std::string& at);
    bool mount_overlay(const std::string& lower, const std::string& upper, const std::string& work,
                       const std::string& merged);
    // A loop device holding a fresh ext4 file system, mounted at `at`; its
    // name, or empty.
    std::string mount_loop_device(const std::string& at);

    // Runs at the end, before what was set up earlier is taken away.
    void on_end(std::function<void()> undo) { undo_.push_back(std::move(undo)); }

    // Why the machine forbids the case (empty: it does not).
    std::string skip;

private:
    TempDir dir_;
    std::vector<std::function<void()>> undo_;
};

// Runs `argv` (the program by its path, no shell) to its end; true when it
// exited 0. Its standard output goes to `out` where given.
bool run_tool(const std::vector<std::string>& argv, std::string* out = nullptr);

// True when `program` exists and may be run.
bool have_tool(const std::string& program);

}  // namespace quorvel::testing
