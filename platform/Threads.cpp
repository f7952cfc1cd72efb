#include "platform/Threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

static_assert(sizeof(sigset_t) <= 128, "the saved mask must fit");

sigset_t AsyncSignals() {
    sigset_t set;
    sigfillset(&set);
    // A fault on a helper thread must still reach the handler; blocked, the
    // kernel would end the process without it.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&set, sig);
    return set;
}

}  // namespace

AsyncSignalsBlocked::AsyncSignalsBlocked() {
    sigset_t block = AsyncSignals(), old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::memcpy(saved_, &old, sizeof old);
}

AsyncSignalsBlocked::~AsyncSignalsBlocked() {
    sigset_t old;
    std::memcpy(&old, saved_, sizeof old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void BlockAsyncSignalsForGood() {
    sigset_t block = AsyncSignals();
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
}

void GiveWayToTheMainWork() {
    // The idle policy runs the thread only on a core nobody else wants, and
    // any other thread that wakes there takes the core at once (a high nice
    // value only gives it a smaller share).  Linux keeps both per thread.
    sched_param none{};
    if (sched_setscheduler(0, SCHED_IDLE, &none) != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

size_t UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<size_t>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

}  // namespace platform
