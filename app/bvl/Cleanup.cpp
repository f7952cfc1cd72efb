/*
 * Wipes and deletes up to two temporary files when a signal or the run time's exit ends the
 * program. OnSignal and OnExit both rely on the paths and flags that RegisterTemporary fills.
 */
#include "app/bvl/Cleanup.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "app/bvl/Messages.h"
#include "app/bvl/Password.h"
#include "platform/Runtime.h"
#include "platform/files/Files.h"

namespace bvl {
namespace {

// Fixed buffers, so that a signal handler can read them.
constexpr size_t kPathCapacity = 4096;
char g_paths[2][kPathCapacity];
volatile sig_atomic_t g_registered[2] = {0, 0};
platform::ExitProc g_previousExit = nullptr;

void OnSignal(int) {
    RestoreTerminalEcho();
    WipeTemporaries();
    static const char kMessage[] = "\nbvl: Programm ist durch Benutzer abgebrochen worden!\n";
    if (::write(2, kMessage, sizeof kMessage - 1) < 0) {
        // nothing more to be done on the way out
    }
    ::_exit(3);
}

void OnExit() {
    platform::SetExitProc(g_previousExit);
    WipeTemporaries();
    if (platform::ExitCode() != 0) Report(MessageFor(platform::ExitCode()));
}

}  // namespace

void RegisterTemporary(Temporary which, const std::string& path) {
    int i = static_cast<int>(which);
    // Lowered while the path changes, so a signal in between finds no half-written name.
    g_registered[i] = 0;
    std::strncpy(g_paths[i], path.c_str(), kPathCapacity - 1);
    g_paths[i][kPathCapacity - 1] = 0;
    // A path of 4096 bytes or more was cut and stays unregistered: the cut name could be another
    // file's.
    g_registered[i] = path.size() < kPathCapacity;
}

void ForgetTemporary(Temporary which) { g_registered[static_cast<int>(which)] = 0; }

void WipeTemporaries() {
    for (int i = 0; i < 2; ++i)
        if (g_registered[i]) {
            platform::files::WipeAndErase(g_paths[i]);
            // Cleared only after the wipe, so a signal during it starts the wipe again.
            g_registered[i] = 0;
        }
}

void InstallCleanupHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // All four are blocked while the handler runs, so a second one cannot break into the wipe.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
    g_previousExit = platform::GetExitProc();
    platform::SetExitProc(OnExit);
}

}  // namespace bvl
