// A folder of stand-in programs put first on PATH for the length of a test.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "children.h"

namespace quorvel::testing {

class ToolDir {
public:
    // Which folders PATH holds besides this one.
    enum class Search {
        with_system_folders,  // then /usr/bin and /bin, for scripts that run other programs
        this_folder_only,     // nothing of the machine's: a program not installed here is not found
    };

    // PATH becomes this folder (and the system folders), so that no program
    // of the machine can stand in for ours.
    explicit ToolDir(Search search = Search::with_system_folders) : bin_(temp_.dir("bin")) {
        if (const char* old = std::getenv("PATH")) saved_path_ = old;
        const std::string path = search == Search::with_system_folders ? bin_ + ":/usr/bin:/bin" : bin_;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ToolDir() {
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    ToolDir(const ToolDir&) = delete;
    ToolDir& operator=(const ToolDir&) = delete;

    // Writes a shell script `name` into the folder on PATH.
    void install(const std::string& name, const std::string& body, mode_t mode = 0755) const {
        const std::string path = bin_ + "/" + name;
        std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
        if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod failed: " + path);
    }

    // A scratch folder for files the scripts write (no spaces in its name).
    const std::string& scratch() const { return temp_.path(); }

    std::string read(const std::string& name) const {
        std::ifstream in(scratch() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool has(const std::string& name) const { return ::access((scratch() + "/" + name).c_str(), F_OK) == 0; }

private:
    TempDir temp_;
    std::string bin_;
    std::optional<std::string> saved_path_;
};

// True when no live process has this pid any more (a zombie whose parent has
// not reaped it yet counts as gone: it runs no code and holds no files).
inline bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace quorvel::testing
