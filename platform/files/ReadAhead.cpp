// Reading ahead on the helper threads, or through windows of a mapped file.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/Threads.h"
#include "platform/files/Internal.h"

namespace platform::files {

using namespace internal;

namespace {

// ---- mapped input ------------------------------------------------------
// A regular file is read through windows of it mapped into memory: no
// copy, and Buffered hands out whole windows.  A file that shrinks while
// it is mapped would end the process with SIGBUS where its pages are
// gone; the handler puts zeros there instead and marks the window, and the
// read fails with kSizeChanged once the caller looks again.
constexpr size_t kWindowBytes = size_t{2} << 20;

struct MappedWindow {
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> bytes{0};
    std::atomic<bool> lost{false};
};
// The handler finds the windows here (there are two a file being read).
constexpr int kWindowSlots = 16;
MappedWindow g_windows[kWindowSlots];
struct sigaction g_otherBusHandler;

void OnBusError(int sig, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MappedWindow& w : g_windows) {
        const uintptr_t base = w.base.load(std::memory_order_acquire);
        const size_t bytes = w.bytes.load(std::memory_order_acquire);
        if (base == 0 || at < base || at >= base + bytes) continue;
        const uintptr_t page = at & ~uintptr_t{kPage - 1};
        ::mmap(reinterpret_cast<void*>(page), base + bytes - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
               -1, 0);
        w.lost.store(true, std::memory_order_release);
        return;
    }
    // Not a window of ours: as it would have been without this handler.
    if (g_otherBusHandler.sa_flags & SA_SIGINFO) return g_otherBusHandler.sa_sigaction(sig, info, context);
    if (g_otherBusHandler.sa_handler != SIG_DFL && g_otherBusHandler.sa_handler != SIG_IGN)
        return g_otherBusHandler.sa_handler(sig);
    signal(sig, SIG_DFL);  // the fault comes again and ends the process
}

void CatchBusErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = OnBusError;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGBUS, &sa, &g_otherBusHandler);
    });
}

// A slot for a new window; -1 when all are taken.
int TakeWindowSlot(uint8_t* base, size_t bytes) {
    for (int i = 0; i < kWindowSlots; ++i) {
        uintptr_t none = 0;
        if (g_windows[i].base.compare_exchange_strong(none, reinterpret_cast<uintptr_t>(base))) {
            g_windows[i].lost.store(false, std::memory_order_relaxed);
            g_windows[i].bytes.store(bytes, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

// Unmaps a window; whether its file lost pages under it.
bool DropWindow(int slot, uint8_t* base, size_t bytes) {
    bool lost = false;
    if (slot >= 0) {
        lost = g_windows[slot].lost.load(std::memory_order_acquire);
        g_windows[slot].bytes.store(0, std::memory_order_relaxed);
        g_windows[slot].base.store(0, std::memory_order_release);
    }
    if (base) ::munmap(base, bytes);
    return lost;
}

}  // namespace

constexpr size_t kMostSlices = 4;

// The next block is read by jobs on the helper threads while the caller
// works on the current one; a caller that needs it before a helper took
// a job reads that part itself.  Or, for a mapped file, the window being
// read.
struct ReadAhead {
    int fd = -1;
    bool mapped = false;
    uint8_t* window = nullptr;
    size_t windowBytes = 0;
    int slot = -1;
    uint8_t* blocks[2] = {nullptr, nullptr};
    int current = 0;  // the caller's block
    bool posted = false;  // a read of the other block is under way
    // The block's outcome.
    size_t filled = 0;
    bool ended = false;
    bool failed = false;
    int error = 0;  // errno of the failed read
    // A regular file of a known size, with helpers to spare, is read at
    // offsets: a block wholly before its end in slices side by side (one
    // thread copying from the page cache cannot keep up with many cores).
    bool positional = false;
    uint64_t offset = 0;  // of the block being read
    size_t slices = 1;    // the jobs it is read in
    bool waited = false;  // the caller found the last block not yet read
    struct Slice {
        platform::Job job;
        ReadAhead* owner = nullptr;
        size_t index = 0;
        ssize_t got = 0;  // bytes, or -1
        int error = 0;
    } slice[kMostSlices];
};

namespace internal {

// One slice of the block (the whole block when it is read as one): at
// its offset in a file read at offsets, else where the file stands.
void ReadSliceJob(void* context) {
    auto* s = static_cast<ReadAhead::Slice*>(context);
    ReadAhead* a = s->owner;
    const size_t bytes = kBlockBytes / a->slices;
    uint8_t* to = a->blocks[1 - a->current] + kHeadroom + s->index * bytes;
    const uint64_t at = a->offset + s->index * bytes;
    size_t got = 0;
    s->error = 0;
    while (got < bytes) {
        ssize_t n = a->positional ? ::pread(a->fd, to + got, bytes - got, static_cast<off_t>(at + got))
                                  : BlockRead(a->fd, to + got, bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            s->got = -1;
            s->error = errno;
            return;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    s->got = static_cast<ssize_t>(got);
}

void StopReadAhead(File& f) {
    ReadAhead* a = f.ahead;
    if (a->mapped) DropWindow(a->slot, a->window, a->windowBytes);
    if (a->posted)
        for (size_t k = 0; k < a->slices; ++k) platform::Cancel(a->slice[k].job);
    delete[] a->blocks[0];
    delete[] a->blocks[1];
    delete a;
    f.ahead = nullptr;
    f.buffer = nullptr;
}

// Maps the window from the page of the first unread byte on; the unread
// rest of the window before is in it.  At the end, the file's size must
// still be what it was, and no page may have gone from under a window.
void NextWindow(File& f) {
    ReadAhead* a = f.ahead;
    const uint64_t at = f.bufferStart + f.pos;
    if (at >= f.fileBytes) {
        struct stat st {};
        const bool lost = DropWindow(a->slot, a->window, a->windowBytes);
        a->window = nullptr;
        a->slot = -1;
        if (lost || ::fstat(f.fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != f.fileBytes)
            ReadError(f, kSizeChanged);
        f.atEnd = true;
        return;
    }
    const uint64_t from = at / kPage * kPage;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, f.fileBytes - from));
    void* m = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, f.fd, static_cast<off_t>(from));
    if (m == MAP_FAILED) ReadError(f);
    auto* window = static_cast<uint8_t*>(m);
    const int slot = TakeWindowSlot(window, bytes);
    if (DropWindow(a->slot, a->window, a->windowBytes)) {
        DropWindow(slot, window, bytes);
        ReadError(f, kSizeChanged);
    }
    a->window = window;
    a->windowBytes = bytes;
    a->slot = slot;
    f.buffer = window + (at - from);
    f.bufferStart = at;
    f.pos = 0;
    f.fill = bytes - static_cast<size_t>(at - from);
}

// Posts the read of the other block: in slices where the caller had to
// wait for the last one and it lies wholly before the end of a file read
// at offsets, else as one job (whose helper the caller's work may need).
void PostBlock(const File& f, ReadAhead* a) {
    a->slices = a->positional && a->waited && a->offset + kBlockBytes <= f.fileBytes ? kMostSlices : 1;
    for (size_t k = 0; k < a->slices; ++k) platform::Post(a->slice[k].job);
    a->posted = true;
}

// Whether a job is still queued or running: a hint, read without waiting.
bool Pending(platform::Job& job) { return std::atomic_ref<int>(job.state).load(std::memory_order_acquire) != 0; }

// Waits for the block posted (reading what no helper took yet) and sums
// its slices up: the bytes up to the first short slice, an end there.
void AwaitBlock(ReadAhead* a) {
    a->waited = false;
    for (size_t k = 0; k < a->slices; ++k) a->waited = a->waited || Pending(a->slice[k].job);
    const size_t bytes = kBlockBytes / a->slices;
    a->filled = 0;
    a->ended = a->failed = false;
    bool whole = true;
    for (size_t k = 0; k < a->slices; ++k) {
        platform::Complete(a->slice[k].job);
        const ReadAhead::Slice& s = a->slice[k];
        if (!whole) continue;
        if (s.got < 0) {
            a->failed = true;
            a->error = s.error;
            whole = false;
            continue;
        }
        a->filled += static_cast<size_t>(s.got);
        if (static_cast<size_t>(s.got) < bytes) {
            a->ended = true;
            whole = false;
        }
    }
}

void TakeReadAhead(File& f) {
    if (f.atEnd) return;
    ReadAhead* a = f.ahead;
    if (a->mapped) return NextWindow(f);
    AwaitBlock(a);
    a->posted = false;
    if (a->failed) ReadError(f, a->error);
    const size_t rest = f.fill - f.pos;
    uint8_t* base = a->blocks[1 - a->current] + kHeadroom - rest;
    std::memcpy(base, f.buffer + f.pos, rest);
    f.bufferStart += f.pos;
    f.buffer = base;
    f.pos = 0;
    f.fill = rest + a->filled;
    f.atEnd = a->ended;
    a->current = 1 - a->current;
    if (!a->ended) {
        a->offset += a->filled;
        PostBlock(f, a);
    }
    if (f.atEnd) CheckEndAtSize(f);
}

}  // namespace internal

// A regular file read from its start, with room for its windows, and no
// block read to fail for a test: mapped where no helper could copy it
// meanwhile.  With helpers a block read on one of them costs the caller
// nothing, while every window unmapped interrupts every core the process
// runs on.
bool Mappable(const File& f) {
    if (platform::HelperThreads() != 0 || !f.sizeFixed || f.fileBytes == 0 || Armed(Operation::BlockRead) ||
        ::lseek(f.fd, 0, SEEK_CUR) != 0)
        return false;
    void* m = ::mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE, f.fd, 0);
    if (m == MAP_FAILED) return false;
    ::munmap(m, kPage);
    return true;
}

void StartReadAhead(File& f) {
    if (f.fd < 0 || f.writing || f.ahead || f.fill != 0 || f.bufferStart != 0) return;
    auto* a = new (std::nothrow) ReadAhead;
    if (!a) return;
    if (Mappable(f)) {
        CatchBusErrors();
        a->fd = f.fd;
        a->mapped = true;
        delete[] f.buffer;
        f.buffer = nullptr;
        f.pos = f.fill = 0;
        f.ahead = a;
        SetLimit(f);
        return;
    }
    a->blocks[0] = new (std::nothrow) uint8_t[kHeadroom + kBlockBytes];
    a->blocks[1] = new (std::nothrow) uint8_t[kHeadroom + kBlockBytes];
    if (!a->blocks[0] || !a->blocks[1]) {
        delete[] a->blocks[0];
        delete[] a->blocks[1];
        delete a;
        return;
    }
    a->fd = f.fd;
    for (size_t k = 0; k < kMostSlices; ++k) {
        a->slice[k].job.run = ReadSliceJob;
        a->slice[k].job.context = &a->slice[k];
        a->slice[k].owner = a;
        a->slice[k].index = k;
    }
    a->positional = platform::HelperThreads() >= kMostSlices && f.sizeFixed && !Armed(Operation::BlockRead) &&
                    ::lseek(f.fd, 0, SEEK_CUR) == 0;
    delete[] f.buffer;
    f.buffer = a->blocks[0] + kHeadroom;
    f.pos = f.fill = 0;
    f.ahead = a;
    SetLimit(f);
    PostBlock(f, a);
}

}  // namespace platform::files
