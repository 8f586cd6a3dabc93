#include "analysis/diagnostics.h"

#include <cstdio>
#include <mutex>

namespace quorvel {

void write_diagnostic_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace quorvel
