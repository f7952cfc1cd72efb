#include "platform/Runtime.h"

#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "platform/Graphics.h"
#include "platform/Platform.h"
#include "platform/files/Cleanup.h"

namespace platform {
namespace {

struct RuntimeState {
    ExitProc exitProc = nullptr;
    int exitCode = 0;
    uint32_t errorAddress = 0;
    uint32_t randomState = 0;
    std::vector<std::string> args;
};

RuntimeState& R() {
    static RuntimeState state;
    return state;
}

thread_local RunErrorHandler t_runErrorHandler = nullptr;

}  // namespace

ExitProc GetExitProc() { return R().exitProc; }
void SetExitProc(ExitProc proc) { R().exitProc = proc; }
int ExitCode() { return R().exitCode; }
uint32_t ErrorAddress() { return R().errorAddress; }
void ClearErrorAddress() { R().errorAddress = 0; }

void Halt(int code) {
    RuntimeState& r = R();
    r.exitCode = code;
    // The exit procedures and their dialog need the text screen.
    graphics::CloseGraph();
    // No private or intermediate file outlives the program, and none waits
    // on disk while a run-time error dialog waits for the user.
    files::RunCleanup();
    // A procedure that ends the program itself continues this same chain.
    while (ExitProc proc = r.exitProc) {
        r.exitProc = nullptr;
        proc();
    }
    Current().Terminate(r.exitCode);
    std::abort();  // a backend's Terminate never comes back
}

[[gnu::noinline]] void RunError(int code) {
    if (t_runErrorHandler) t_runErrorHandler(code);
    // The low 32 bits of the caller's address, shown as segment:offset.
    auto address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    R().errorAddress = static_cast<uint32_t>(address) ? static_cast<uint32_t>(address) : 1;
    Halt(code);
}

void SetRunErrorHandler(RunErrorHandler handler) { t_runErrorHandler = handler; }

void KeepFreedMemory() {
    // Blocks up to this size come from the heap, and the heap never shrinks.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void SetRandomState(uint32_t state) { R().randomState = state; }
uint32_t RandomState() { return R().randomState; }

uint16_t Random(uint16_t limit) {
    uint32_t& s = R().randomState;
    s = NextRandomState(s);
    return DrawFromState(s, limit);
}

double RandomReal() {
    uint32_t& s = R().randomState;
    s = NextRandomState(s);
    return RealFromState(s);
}

void SetCommandLine(int argc, char** argv) {
    R().args.assign(argv, argv + argc);
}
int ParamCount() { return R().args.empty() ? 0 : static_cast<int>(R().args.size()) - 1; }
std::string ParamStr(int index) {
    if (index < 0 || index >= static_cast<int>(R().args.size())) return {};
    return R().args[index];
}

void ResetRuntime() { R() = RuntimeState{}; }

}  // namespace platform
