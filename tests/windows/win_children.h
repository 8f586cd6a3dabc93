// Real wine/Windows processes for the Windows tests: the holder program
// started with a pipe on its standard input, and small helpers.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::testing {

// Programs built beside the test executable.
std::wstring holder_program();
std::wstring echo_program();
// A DLL that the holder can load (--load).
std::wstring test_module();

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& text);

// Polls `condition` until it holds or `deadline` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

struct ChildOptions {
    std::wstring program = holder_program();
    std::wstring sddl;         // security descriptor of the process, when not empty
    std::wstring working_dir;  // where it starts, when not empty
    bool wait_ready = true;    // wait for its "ready" line
    bool own_console = false;  // on no console of ours (a program started elsewhere)
};

// A running holder. Destroying it closes its standard input, ends it if it
// still runs, and closes our handles.
class Child {
public:
    explicit Child(const std::vector<std::wstring>& args, const ChildOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    DWORD pid() const { return pid_; }
    HANDLE process() const { return process_; }
    bool exited() const { return ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
    bool wait_exit(std::chrono::milliseconds deadline) const;
    // Closes its standard input: a holder without --hang then exits.
    void close_input();

private:
    DWORD pid_ = 0;
    HANDLE process_ = nullptr;
    HANDLE stdin_write_ = nullptr;
    HANDLE stdout_read_ = nullptr;
};

// Keeps a file from being opened for writing by anyone while it lives: the
// read-only attribute, and where that does not hold (wine running as root
// ignores it) the immutable flag of the Linux file system underneath, set
// with chattr. ok() is false when neither could be set.
class WriteProtected {
public:
    explicit WriteProtected(const std::string& path);
    ~WriteProtected();
    WriteProtected(const WriteProtected&) = delete;
    WriteProtected& operator=(const WriteProtected&) = delete;

    bool ok() const { return ok_; }

private:
    std::wstring path_;
    bool immutable_ = false;
    bool ok_ = false;
};

// `path` with the letter case of every ASCII letter swapped.
std::string swap_case(const std::string& path);

}  // namespace quorvel::testing
