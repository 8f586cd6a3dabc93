/*
 * Creates a folder with a random name under a base, retrying until create_directory makes a new
 * one, and removes the whole tree on destruction, ignoring errors. file and dir create entries
 * inside that folder and return their paths.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace quorvel::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& base) {
    namespace fs = std::filesystem;
    std::random_device rd;
    // create_directory returns false when the name already exists, so a clash just tries another
    // random number; after 100 attempts the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = fs::path(base) / ("quorvel-test-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            // Sets mode 0755 whatever the umask, so other users can list the folder and walk into
            // it; a failure here is ignored.
            fs::permissions(p,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            ec);
            path_ = p.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name, const std::string& content) const {
    const std::string p = (std::filesystem::path(path_) / name).make_preferred().string();
    // The stream is a temporary, so the file is written and closed before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string TempDir::dir(const std::string& name) const {
    const std::string p = (std::filesystem::path(path_) / name).make_preferred().string();
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace quorvel::testing
