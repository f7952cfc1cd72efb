// Run-time services: the exit-procedure chain, program end, run-time
// errors and the one pseudo-random generator.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using ExitProc = void (*)();

// The chain: each procedure, when it runs, re-installs the one it found
// current when it was installed.  Halt calls the current one until none is
// left.
ExitProc GetExitProc();
void SetExitProc(ExitProc proc);

int ExitCode();
// Segment and offset of the failing code for a run-time error; 0 otherwise.
uint32_t ErrorAddress();
void ClearErrorAddress();

// Ends the program: runs the exit-procedure chain once, then the backend
// ends the process with the exit code.
[[noreturn]] void Halt(int code);
// Ends the program with a run-time error number (100 read, 101 write,
// 203 out of memory, ...); the error address names the caller.
[[noreturn]] void RunError(int code);
// A thread whose run-time errors end only the work it is at, not the
// program: the handler runs in place of Halt (the exit chain, the clean-up
// list and the end are not that thread's to run) and does not return, it
// throws to the work's caller.  For the calling thread; null: none.
using RunErrorHandler = void (*)(int code);
void SetRunErrorHandler(RunErrorHandler handler);

// Memory the program frees stays its own for the next use, instead of
// going back to the system: a program that takes and gives back file
// buffers for file after file would otherwise make every thread's address
// translations be flushed each time.
void KeepFreedMemory();

// Pseudo-random generator with a 32-bit settable state.  The step is
// constexpr so that texts can be stored scrambled at compile time with the
// very generator that descrambles them.
inline constexpr uint32_t kRandomFactor = 134775813u, kRandomIncrement = 1u;
constexpr uint32_t NextRandomState(uint32_t state) { return state * kRandomFactor + kRandomIncrement; }
constexpr uint16_t DrawFromState(uint32_t state, uint16_t limit) {
    return static_cast<uint16_t>((uint64_t{state} * limit) >> 32);
}
// The state after count further steps (the period is 2^32, so a count of
// 2^32 - k goes k steps back).
constexpr uint32_t JumpRandomState(uint32_t state, uint64_t count) {
    uint32_t mul = 1, add = 0, stepMul = kRandomFactor, stepAdd = kRandomIncrement;
    for (uint32_t n = static_cast<uint32_t>(count); n; n >>= 1) {
        if (n & 1) {
            mul *= stepMul;
            add = add * stepMul + stepAdd;
        }
        stepAdd *= stepMul + 1;
        stepMul *= stepMul;
    }
    return mul * state + add;
}
// The real in [0, 1) that a state stands for.
constexpr double RealFromState(uint32_t state) { return static_cast<double>(state) * 0x1p-32; }
void SetRandomState(uint32_t state);
uint32_t RandomState();
// 0 .. limit-1 (0 for limit 0).
uint16_t Random(uint16_t limit);
// A uniform real in [0, 1) from the same generator.
double RandomReal();

// Command-line parameters as the program got them (1-based, like DOS).
void SetCommandLine(int argc, char** argv);
int ParamCount();
std::string ParamStr(int index);

// Back to power-on state (tests).
void ResetRuntime();

}  // namespace platform
