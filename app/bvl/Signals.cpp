#include "app/bvl/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/bvl/Messages.h"
#include "app/bvl/Password.h"
#include "platform/Runtime.h"
#include "platform/files/Cleanup.h"
#include "platform/files/Files.h"

namespace bvl {
namespace {

// Prepared in advance: a handler only writes what is there.
struct SignalState {
    char lines[NSIG][96] = {};
    platform::ExitProc previousExit = nullptr;
};

SignalState g;
volatile sig_atomic_t g_settled = 0;

// What a thread's own instruction may raise: that thread cannot wait.
bool IsFault(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT || sig == SIGTRAP ||
           sig == SIGSYS;
}

void OnSignal(int sig) {
    if (!IsFault(sig)) {
        if (g_settled) return;
        // A result being put in place beside this thread is put there
        // whole first; the last such step sends the signal again.
        if (!platform::files::CleanupMayRun(sig)) return;
    }
    RestoreTerminalEcho();
    platform::files::RunCleanup();
    const char* line = sig > 0 && sig < NSIG ? g.lines[sig] : "";
    if (::write(2, line, std::strlen(line)) < 0) {
        // nothing more to be done on the way out
    }
    // Ends the way the signal itself would have.
    RaiseAsByDefault(sig);
    ::_exit(128 + sig);
}

void OnExit() {
    platform::SetExitProc(g.previousExit);
    if (platform::ExitCode() != 0) ReportRunError(platform::ExitCode());
}

void InstallExitReport() {
    g.previousExit = platform::GetExitProc();
    platform::SetExitProc(OnExit);
}

void Catch(int sig) {
    if (sig == SIGINT)
        std::snprintf(g.lines[sig], sizeof g.lines[sig], "\nbvl: Programm ist durch Benutzer abgebrochen worden!\n");
    else
        std::snprintf(g.lines[sig], sizeof g.lines[sig], "\nbvl: Programm durch Signal %d (SIG%s) beendet.\n", sig,
                      sigabbrev_np(sig) ? sigabbrev_np(sig) : "RT");
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigfillset(&sa.sa_mask);  // one clean-up, not interrupted by the next signal
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void RaiseAsByDefault(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
}

void InstallSignalHandlers() {
    for (int sig : platform::files::EndingSignals()) Catch(sig);
    for (int sig : platform::files::FaultSignals()) Catch(sig);
    // Their default ends the program without a word; as errors of the
    // write that met them, they clean up and name the file.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    InstallPromptStopHandlers();
    InstallExitReport();
}

void NoSignalEndsTheCall() { g_settled = 1; }

}  // namespace bvl
