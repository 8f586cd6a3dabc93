// A fresh folder under the system's temporary folder, removed with its content.
#pragma once

#include <string>

namespace quorvel::testing {

class TempDir {
public:
    TempDir();
    // Under `base` instead (a folder only root may write, say).
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Creates a file with `content` and returns its path.
    std::string file(const std::string& name, const std::string& content = "data") const;
    // Creates a folder (and its parents) and returns its path.
    std::string dir(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace quorvel::testing
