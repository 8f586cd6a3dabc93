// The system calls a traced process is made to run, per architecture: their
// numbers, the instruction that makes one, and where the registers hold the
// number, the arguments, the result, the program counter and the stack.
//
// An architecture is `kSupported` only once replacing descriptors through it
// has been tested on real processes; the others compile their table and say
// that Close Handles is not available.
#pragma once

#include <sys/user.h>

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__aarch64__)
#include <asm/ptrace.h>
#endif

namespace quorvel::platform::linux_arch {

#if defined(__x86_64__)

inline constexpr bool kSupported = true;
inline constexpr long kOpenat = 257;
inline constexpr long kDup3 = 292;
inline constexpr long kClose = 3;
inline constexpr long kChdir = 80;
// The instruction, as it lies in memory: `syscall`.
inline constexpr std::array<std::uint8_t, 2> kSyscallInsn{0x0f, 0x05};
// Below the stack pointer, the bytes a function may use without moving it.
inline constexpr std::uint64_t kRedZone = 128;

using Regs = user_regs_struct;
inline std::uint64_t pc(const Regs& r) { return r.rip; }
inline std::uint64_t sp(const Regs& r) { return r.rsp; }
inline long result(const Regs& r) { return static_cast<long>(r.rax); }
// `regs` made to run system call `nr` at `insn` with `args`; no restart of
// the call the thread was in applies to it.
inline void set_call(Regs& r, std::uint64_t insn, long nr, const std::array<std::uint64_t, 4>& args) {
    r.rip = insn;
    r.rax = static_cast<std::uint64_t>(nr);
    r.orig_rax = static_cast<std::uint64_t>(-1);
    r.rdi = args[0];
    r.rsi = args[1];
    r.rdx = args[2];
    r.r10 = args[3];
}

#elif defined(__aarch64__)

// The kernel moves an interrupted call's program counter back and puts its
// first argument in place before the stop, and keeps whether it was a
// restart block apart from the registers: a thread stopped in nanosleep
// cannot be told to resume it rather than sleep anew. Not supported until
// that is settled and tested.
inline constexpr bool kSupported = false;
inline constexpr long kOpenat = 56;
inline constexpr long kDup3 = 24;
inline constexpr long kClose = 57;
inline constexpr long kChdir = 49;
// `svc #0`, little-endian.
inline constexpr std::array<std::uint8_t, 4> kSyscallInsn{0x01, 0x00, 0x00, 0xd4};
inline constexpr std::uint64_t kRedZone = 0;

using Regs = user_pt_regs;
inline std::uint64_t pc(const Regs& r) { return r.pc; }
inline std::uint64_t sp(const Regs& r) { return r.sp; }
inline long result(const Regs& r) { return static_cast<long>(r.regs[0]); }
inline void set_call(Regs& r, std::uint64_t insn, long nr, const std::array<std::uint64_t, 4>& args) {
    r.pc = insn;
    r.regs[8] = static_cast<std::uint64_t>(nr);
    for (std::size_t i = 0; i < args.size(); ++i) r.regs[i] = args[i];
}

#else

inline constexpr bool kSupported = false;
inline constexpr long kOpenat = -1;
inline constexpr long kDup3 = -1;
inline constexpr long kClose = -1;
inline constexpr long kChdir = -1;
inline constexpr std::array<std::uint8_t, 1> kSyscallInsn{0};
inline constexpr std::uint64_t kRedZone = 0;
struct Regs {};
inline std::uint64_t pc(const Regs&) { return 0; }
inline std::uint64_t sp(const Regs&) { return 0; }
inline long result(const Regs&) { return -1; }
inline void set_call(Regs&, std::uint64_t, long, const std::array<std::uint64_t, 4>&) {}

#endif

}  // namespace quorvel::platform::linux_arch
