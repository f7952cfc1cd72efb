#include "platform/terminal/Lifecycle.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/files/Cleanup.h"
#include "platform/terminal/Write.h"

namespace platform::terminal::lifecycle {
namespace {

// Everything a signal handler touches is plain data, prepared in advance.
struct LifecycleState {
    struct termios saved {};
    struct termios raw {};
    char enter[256] = {};
    char leave[256] = {};
    char push[16] = {};
    char graphics[64] = {};
    volatile sig_atomic_t active = 0;   // our modes are on the terminal
    volatile sig_atomic_t entered = 0;  // Enter succeeded and Leave has not run
    volatile sig_atomic_t pushed = 0;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t resumed = 0;
    // What the end leaves in the shell, twice: the main flow fills the slot
    // not in use and then switches, so a handler always finds a whole text.
    char farewell[2][kFarewellBytes] = {};
    size_t farewellLength[2] = {};
    volatile sig_atomic_t farewellSlot = 0;
    struct sigaction previous[NSIG] = {};
    std::terminate_handler previousTerminate = nullptr;
    bool handlersInstalled = false;
};

LifecycleState g;


// Async-signal-safe: write and poll only.
void WriteRaw(const char* s, size_t length) { WriteAll(STDOUT_FILENO, std::string_view(s, length)); }
void WriteRaw(const char* s) { WriteRaw(s, strlen(s)); }

// Async-signal-safe: write and tcsetattr only.  True when the modes were on.
bool RestoreModes() {
    if (!g.active) return false;
    g.active = 0;
    int saved = errno;
    WriteRaw(g.graphics);
    if (g.pushed) WriteRaw("\x1b[<u");  // before leaving: the alternate screen keeps its own stack
    WriteRaw(g.leave);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g.saved);
    errno = saved;
    return true;
}

// Every end, by a signal too, leaves the same text in the shell.
void End() {
    if (!RestoreModes()) return;
    int saved = errno;
    int slot = g.farewellSlot;
    WriteRaw(g.farewell[slot], g.farewellLength[slot]);
    errno = saved;
}

void ApplyModes() {
    int saved = errno;
    // Active before anything is written, so that a signal in between
    // still undoes whatever part of it went out.
    g.active = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g.raw);
    WriteRaw(g.enter);
    if (g.pushed) WriteRaw(g.push);
    errno = saved;
}

void OnTerminating(int sig) {
    End();
    files::RunCleanup();
    sigaction(sig, &g.previous[sig], nullptr);
    raise(sig);  // delivered when this handler returns, with the old action
}

void OnFatal(int sig, siginfo_t* info, void*) {
    End();
    files::RunCleanup();
    sigaction(sig, &g.previous[sig], nullptr);
    // A fault repeats by itself when the handler returns and then reaches
    // the previous handler with its real details; a sent signal does not.
    if (sig == SIGABRT || info == nullptr || info->si_code <= 0) raise(sig);
}

void OnWinch(int) { g.resized = 1; }

void OnStop(int) {
    int saved = errno;
    bool wasActive = g.active;
    RestoreModes();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction mine {};
    sigaction(SIGTSTP, &dfl, &mine);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued.
    sigaction(SIGTSTP, &mine, nullptr);
    if (wasActive && g.entered && !g.active) {
        ApplyModes();
        g.resumed = 1;
    }
    errno = saved;
}

void OnContinue(int) {
    // Also after a SIGSTOP, which no handler sees: the shell may have
    // changed the modes meanwhile.
    if (g.entered) {
        if (!g.active) ApplyModes();
        else tcsetattr(STDIN_FILENO, TCSANOW, &g.raw);
        g.resumed = 1;
    }
}

void OnTerminate() {
    End();
    files::RunCleanup();
    if (g.previousTerminate) g.previousTerminate();
    std::abort();
}

void Install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g.previous[sig]);
}

void InstallHandlers() {
    if (g.handlersInstalled) return;
    g.handlersInstalled = true;
    // Every signal whose default ends the program: the terminal and the
    // clean-up list are put right first.
    for (int sig : files::EndingSignals()) Install(sig, OnTerminating);
    for (int sig : files::FaultSignals()) {
        struct sigaction sa {};
        sa.sa_sigaction = OnFatal;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, &g.previous[sig]);
    }
    // A file-size limit makes a write fail (a run-time error with its
    // dialog and clean-up) instead of killing the program on the spot.
    signal(SIGXFSZ, SIG_IGN);
    Install(SIGWINCH, OnWinch);
    Install(SIGTSTP, OnStop);
    Install(SIGCONT, OnContinue);
    g.previousTerminate = std::set_terminate(OnTerminate);
    std::atexit(Leave);
}

}  // namespace

bool Enter(const Options& options) {
    if (g.entered) return true;
    if (tcgetattr(STDIN_FILENO, &g.saved) != 0) return false;
    g.raw = g.saved;
    g.raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    g.raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    g.raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    g.raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    g.raw.c_cflag |= CS8;
    g.raw.c_cc[VMIN] = 1;
    g.raw.c_cc[VTIME] = 0;

    // Alternate screen, cursor off, no autowrap (the last cell must not
    // scroll), mouse press/drag/motion in SGR form, bracketed paste, focus.
    snprintf(g.enter, sizeof g.enter, "%s",
             "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h\x1b[?2004h\x1b[?1004h"
             "\x1b[0m\x1b[2J");
    snprintf(g.leave, sizeof g.leave, "%s%s%s%s",
             "\x1b[?1004l\x1b[?2004l\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[0m",
             options.cursorShapes ? "\x1b[0 q" : "", "\x1b[?7h\x1b[?25h\x1b[?1049l",
             options.clearOnLeave ? "\x1b[H\x1b[2J" : "");

    InstallHandlers();
    g.entered = 1;
    ApplyModes();
    return true;
}

void SetKeyboardFlagsPushed(bool pushed, int flags) {
    snprintf(g.push, sizeof g.push, "\x1b[>%du", flags);
    const bool write = pushed && !g.pushed && g.active;
    // Marked before it is written: a signal arriving right after the
    // write must pop it (a pop with nothing pushed does no harm).
    g.pushed = pushed;
    if (write) WriteRaw(g.push);
}

void SetFarewell(std::string_view text) {
    int slot = 1 - g.farewellSlot;
    size_t n = text.size() < kFarewellBytes ? text.size() : kFarewellBytes;
    memcpy(g.farewell[slot], text.data(), n);
    g.farewellLength[slot] = n;
    g.farewellSlot = slot;
}

void SetGraphicsCleanup(const char* sequence) { snprintf(g.graphics, sizeof g.graphics, "%s", sequence); }

void Leave() {
    End();
    g.entered = 0;
}

void Suspend() { raise(SIGTSTP); }

bool TakeResized() {
    if (!g.resized) return false;
    g.resized = 0;
    return true;
}

bool GivenBack() { return g.entered && !g.active; }

bool TakeResumed() {
    if (!g.resumed) return false;
    g.resumed = 0;
    return true;
}

}  // namespace platform::terminal::lifecycle
