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

// Pseudo-random generator with a 32-bit settable state.  The step is
// constexpr so that texts can be stored scrambled at compile time with the
// very generator that descrambles them.
constexpr uint32_t NextRandomState(uint32_t state) { return state * 134775813u + 1u; }
constexpr uint16_t DrawFromState(uint32_t state, uint16_t limit) {
    return static_cast<uint16_t>((uint64_t{state} * limit) >> 32);
}
void SetRandomState(uint32_t state);
uint32_t RandomState();
// 0 .. limit-1 (0 for limit 0).
uint16_t Random(uint16_t limit);

// Command-line parameters as the program got them (1-based, like DOS).
void SetCommandLine(int argc, char** argv);
int ParamCount();
std::string ParamStr(int index);

// Back to power-on state (tests).
void ResetRuntime();

}  // namespace platform
