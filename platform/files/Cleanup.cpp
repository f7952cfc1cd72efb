#include "platform/files/Cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/files/Wipe.h"

namespace platform::files {
namespace {

// Plain fixed storage: a signal handler reads it while the main flow, or a
// thread at work beside it, may be in the middle of registering, so a
// slot's name is complete before the slot is marked used, and a slot being
// cleaned up is nobody's to take until that is done.  Lock-free atomics
// only, which a handler may use.
constexpr int kSlots = 256;  // a few for every thread that may work on a file
constexpr size_t kPathCapacity = 4096;

enum : int { kFree, kFilling, kUsed, kCleaning };

struct Slot {
    char path[kPathCapacity];
    volatile sig_atomic_t kind;
    std::atomic<int> state;
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[kSlots];

// Steps under way in the low bits; kClosed once a signal's clean-up is due.
constexpr unsigned kClosed = 1u << 31;
std::atomic<unsigned> g_steps{0};
std::atomic<int> g_deferred{0};  // the signal to send again

}  // namespace

int RegisterCleanup(std::string_view path, CleanupKind kind) {
    if (path.empty() || path.size() >= kPathCapacity) return -1;
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        int expected = kFree;
        if (s.state.load(std::memory_order_relaxed) != kFree ||
            !s.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
            continue;
        std::memcpy(s.path, path.data(), path.size());
        s.path[path.size()] = 0;
        s.kind = static_cast<sig_atomic_t>(kind);
        s.state.store(kUsed, std::memory_order_release);
        return i;
    }
    return -1;
}

void ForgetCleanup(int handle) {
    if (handle < 0 || handle >= kSlots) return;
    // A slot being cleaned up meanwhile is freed by whoever cleans it.
    int expected = kUsed;
    g_slots[handle].state.compare_exchange_strong(expected, kFree, std::memory_order_release);
}

namespace {

void CleanUp(const Slot& s) {
    if (s.kind == static_cast<sig_atomic_t>(CleanupKind::Wipe))
        WipeAndErase(s.path);
    else
        ::unlink(s.path);
}

// Cleans up the slot if it is in use and nobody else does.
void CleanUpSlot(Slot& s) {
    int expected = kUsed;
    if (!s.state.compare_exchange_strong(expected, kCleaning, std::memory_order_acquire)) return;
    CleanUp(s);
    s.state.store(kFree, std::memory_order_release);
}

}  // namespace

void CleanUpNow(int handle) {
    // Forgotten only afterwards: a signal meanwhile finishes the job.
    if (handle >= 0 && handle < kSlots) CleanUpSlot(g_slots[handle]);
}

void RunCleanup() {
    for (Slot& s : g_slots) CleanUpSlot(s);
}

int PendingCleanups() {
    int n = 0;
    for (const Slot& s : g_slots) n += s.state.load(std::memory_order_relaxed) == kUsed ? 1 : 0;
    return n;
}

bool BeginWholeStep() {
    if (g_steps.fetch_add(1, std::memory_order_acq_rel) & kClosed) {
        EndWholeStep();
        return false;
    }
    return true;
}

void EndWholeStep() {
    const unsigned before = g_steps.fetch_sub(1, std::memory_order_acq_rel);
    if (before == (kClosed | 1)) ::kill(::getpid(), g_deferred.load(std::memory_order_acquire));
}

bool CleanupMayRun(int sig) {
    g_deferred.store(sig, std::memory_order_release);
    const unsigned before = g_steps.fetch_or(kClosed, std::memory_order_acq_rel);
    return (before & ~kClosed) == 0;
}

std::vector<int> EndingSignals() {
    std::vector<int> out = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                            SIGPROF, SIGPIPE, SIGXCPU,   SIGPWR,  SIGIO,   SIGSTKFLT, SIGTRAP, SIGSYS};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) out.push_back(sig);
    return out;
}

std::vector<int> FaultSignals() { return {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}; }

}  // namespace platform::files
