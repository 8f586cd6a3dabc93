/*
 * Writes diagnostic lines, each with its newline and flush under one lock, to a stream that
 * send_diagnostics_to may swap at any time; null means standard output.
 */
#include "analysis/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace quorvel {
namespace {
std::atomic<std::FILE*> diagnostics{nullptr};  // null: standard output
}  // namespace

void write_diagnostic_line(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::FILE* stream = diagnostics.load();
    if (stream == nullptr) stream = stdout;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void send_diagnostics_to(std::FILE* stream) { diagnostics.store(stream); }

}  // namespace quorvel
