#include "platform/files/Cleanup.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/files/Wipe.h"

namespace platform::files {
namespace {

// Plain fixed storage: a signal handler reads it while the main flow may
// be in the middle of registering, so a slot's name is complete before
// the slot is marked used.
constexpr int kSlots = 8;
constexpr size_t kPathCapacity = 4096;

struct Slot {
    char path[kPathCapacity];
    volatile sig_atomic_t kind;
    volatile sig_atomic_t used;
};

Slot g_slots[kSlots];

}  // namespace

int RegisterCleanup(std::string_view path, CleanupKind kind) {
    if (path.empty() || path.size() >= kPathCapacity) return -1;
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        if (s.used) continue;
        std::memcpy(s.path, path.data(), path.size());
        s.path[path.size()] = 0;
        s.kind = static_cast<sig_atomic_t>(kind);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        s.used = 1;
        return i;
    }
    return -1;
}

void ForgetCleanup(int handle) {
    if (handle >= 0 && handle < kSlots) g_slots[handle].used = 0;
}

namespace {

void CleanUp(const Slot& s) {
    if (s.kind == static_cast<sig_atomic_t>(CleanupKind::Wipe))
        WipeAndErase(s.path);
    else
        ::unlink(s.path);
}

}  // namespace

void CleanUpNow(int handle) {
    if (handle < 0 || handle >= kSlots || !g_slots[handle].used) return;
    // Forgotten only afterwards: a signal meanwhile finishes the job.
    CleanUp(g_slots[handle]);
    g_slots[handle].used = 0;
}

void RunCleanup() {
    for (Slot& s : g_slots) {
        if (!s.used) continue;
        s.used = 0;
        CleanUp(s);
    }
}

int PendingCleanups() {
    int n = 0;
    for (const Slot& s : g_slots) n += s.used ? 1 : 0;
    return n;
}

std::vector<int> EndingSignals() {
    std::vector<int> out = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                            SIGPROF, SIGPIPE, SIGXCPU,   SIGPWR,  SIGIO,   SIGSTKFLT, SIGTRAP, SIGSYS};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) out.push_back(sig);
    return out;
}

std::vector<int> FaultSignals() { return {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}; }

}  // namespace platform::files
