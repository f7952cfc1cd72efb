// Reading ahead and writing behind on the helper threads, and sparse
// writing.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

// The next block is read by a job on the helper threads while the caller
// works on the current one; a caller that needs it before a helper took
// it reads it itself.  Or, for a mapped file, the window being read.
struct ReadAhead {
    platform::Job job;
    int fd = -1;
    bool mapped = false;
    uint8_t* window = nullptr;
    size_t windowBytes = 0;
    int slot = -1;
    uint8_t* blocks[2] = {nullptr, nullptr};
    int current = 0;  // the caller's block
    bool posted = false;  // a read of the other block is under way
    // The job's outcome.
    size_t filled = 0;
    bool ended = false;
    bool failed = false;
    int error = 0;  // errno of the failed read
};

namespace internal {

void ReadBlockJob(void* context) {
    auto* a = static_cast<ReadAhead*>(context);
    uint8_t* to = a->blocks[1 - a->current] + kHeadroom;
    size_t filled = 0;
    bool ended = false, failed = false;
    int error = 0;
    while (filled < kBlockBytes) {
        ssize_t n = BlockRead(a->fd, to + filled, kBlockBytes - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            (n < 0 ? failed : ended) = true;
            error = n < 0 ? errno : 0;
            break;
        }
        filled += static_cast<size_t>(n);
    }
    a->filled = filled;
    a->ended = ended;
    a->failed = failed;
    a->error = error;
}

void StopReadAhead(File& f) {
    ReadAhead* a = f.ahead;
    if (a->mapped) DropWindow(a->slot, a->window, a->windowBytes);
    if (a->posted) platform::Cancel(a->job);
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

void TakeReadAhead(File& f) {
    if (f.atEnd) return;
    ReadAhead* a = f.ahead;
    if (a->mapped) return NextWindow(f);
    platform::Complete(a->job);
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
        platform::Post(a->job);
        a->posted = true;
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
    a->job.run = ReadBlockJob;
    a->job.context = a;
    delete[] f.buffer;
    f.buffer = a->blocks[0] + kHeadroom;
    f.pos = f.fill = 0;
    f.ahead = a;
    SetLimit(f);
    platform::Post(a->job);
    a->posted = true;
}

// Each full block is written by a job on the helper threads while the
// caller fills the other one; so are a caller's blocks and spans.
constexpr size_t kMostSpans = 1024;  // taken over in one hand-over

struct WriteBehind {
    platform::Job job;
    int fd = -1;
    uint8_t* blocks[2] = {nullptr, nullptr};
    bool posted = false;
    // What was handed over: spans[0, count), the first at offset in the
    // file.  The job moves on through them as they are written.
    iovec spans[kMostSpans];
    size_t count = 0;
    uint64_t offset = 0;
    bool sparse = false;
    bool failed = false;  // sticky: nothing is written after a failure
    int error = 0;        // errno of the failed write
    // A new file written from its start gets its blocks reserved ahead of
    // the writes, a stretch at a time: the file system then allocates no
    // block at each page written (measured: 100 MiB in 1 MiB writes on
    // ext4, 29 -> 19 ms).  What is reserved past the end is given back
    // when the file is closed.
    bool reserving = false;
    uint64_t reserved = 0;  // bytes from the start
    bool trim = false;      // a reservation was asked for (a failed one may hold blocks too)
};

namespace internal {

// Only a file that has grown past the first stretch gets blocks reserved,
// as much again as it holds, up to kReserveStep: a small file is spared
// the reservation and its giving back, a large one the many calls.
constexpr uint64_t kReserveFrom = uint64_t{1} << 20;
constexpr uint64_t kReserveStep = uint64_t{8} << 20;

// Reserves the blocks up to end and a stretch beyond, where the file
// system can; where it cannot, the writes allocate them as before.
void Reserve(WriteBehind* w, uint64_t end) {
    if (!w->reserving || w->sparse || end <= w->reserved || end <= kReserveFrom) return;
    const uint64_t to = end + std::min(end, kReserveStep);
    w->trim = true;
    if (::fallocate(w->fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(w->reserved), static_cast<off_t>(to - w->reserved)) != 0) {
        w->reserving = false;
        return;
    }
    w->reserved = to;
}

void WriteBlockJob(void* context) {
    auto* w = static_cast<WriteBehind*>(context);
    if (w->failed) return;
    iovec* span = w->spans;
    size_t left = w->count;
    uint64_t bytes = 0;
    for (size_t k = 0; k < left; ++k) bytes += span[k].iov_len;
    Reserve(w, w->offset + bytes);
    for (;;) {
        while (left && span->iov_len == 0) ++span, --left;
        if (!left) return;
        ssize_t n = BlockWriteSpans(w->fd, span, left, w->offset, w->sparse);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            w->failed = true;
            w->error = n < 0 ? errno : ENOSPC;
            return;
        }
        w->offset += static_cast<uint64_t>(n);
        // Past what was taken care of; a span written in part goes on
        // where it stopped.
        for (auto done = static_cast<size_t>(n); done;) {
            const size_t k = std::min(done, span->iov_len);
            span->iov_base = static_cast<uint8_t*>(span->iov_base) + k;
            span->iov_len -= k;
            done -= k;
            if (span->iov_len == 0) ++span, --left;
        }
    }
}

// Drops a block not yet written.
void StopWriteBehind(File& f) {
    WriteBehind* w = f.behind;
    if (w->posted) platform::Cancel(w->job);
    if (f.fd >= 0) GiveBackReserved(f);  // a file left as it is
    delete[] w->blocks[0];
    delete[] w->blocks[1];
    delete w;
    f.behind = nullptr;
    f.buffer = nullptr;
}

// The job's failure becomes the caller's write error here, on the
// caller's thread, once the job has run.
void AwaitWriteBehind(File& f) {
    WriteBehind* w = f.behind;
    if (w->posted) platform::Complete(w->job);
    w->posted = false;
    if (w->failed) WriteError(f, w->error);
}

// Hands spans over (at most kMostSpans; the job must have run); returns
// their bytes.
uint64_t Launch(File& f, const Span* spans, size_t count) {
    WriteBehind* w = f.behind;
    uint64_t bytes = 0;
    for (size_t k = 0; k < count; ++k) {
        w->spans[k] = {const_cast<uint8_t*>(spans[k].data), spans[k].bytes};
        bytes += spans[k].bytes;
    }
    w->count = count;
    w->offset = f.bufferStart;
    w->sparse = f.sparse;
    platform::Post(w->job);
    w->posted = true;
    return bytes;
}

void HandOver(File& f) {
    AwaitWriteBehind(f);
    if (f.pos == 0) return;
    WriteBehind* w = f.behind;
    const Span all{f.buffer, f.pos};
    Launch(f, &all, 1);
    f.buffer = f.buffer == w->blocks[0] ? w->blocks[1] : w->blocks[0];
    f.bufferStart += f.pos;
    f.pos = 0;
}

}  // namespace internal

void WriteSpans(File& f, const Span* spans, size_t count) {
    if (f.fd < 0 || !f.writing) WriteError(f);
    if (Armed(Operation::Write) || !f.behind) {
        for (size_t k = 0; k < count; ++k) WriteRecords(f, spans[k].data, spans[k].bytes / f.recordSize);
        return;
    }
    FlushBuffer(f);
    for (size_t k = 0; k < count; k += kMostSpans) {
        AwaitWriteBehind(f);
        f.bufferStart += Launch(f, spans + k, std::min(kMostSpans, count - k));
        f.fileBytes = std::max(f.fileBytes, f.bufferStart);
    }
    if (count == 0) AwaitWriteBehind(f);
}

void WriteBlock(File& f, const uint8_t* data, size_t bytes) {
    const Span block{data, bytes};
    WriteSpans(f, &block, bytes ? 1 : 0);
}

void internal::GiveBackReserved(File& f) {
    WriteBehind* w = f.behind;
    if (!w || !w->trim) return;
    struct stat st {};
    // Truncating to its own length frees what was reserved past the end.
    if (::fstat(f.fd, &st) == 0 && static_cast<uint64_t>(st.st_blocks) * 512 > static_cast<uint64_t>(st.st_size))
        ::ftruncate(f.fd, st.st_size);
    w->reserved = 0;
    w->trim = false;
}

void AwaitWrites(File& f) {
    if (f.fd >= 0 && f.writing && f.behind) AwaitWriteBehind(f);
}

// Holes are skipped by seeking and the length is set at the end, both
// counted from the file's start: only an empty file written from its start
// can take them.  Standard output may be a file that already holds data,
// stands further on or appends; it gets every byte written.
void WriteSparse(File& f) {
    struct stat st {};
    if (f.fd < 0 || !f.writing || f.fileBytes != 0 || f.bufferStart + f.pos != 0) return;
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return;
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) || ::lseek(f.fd, 0, SEEK_CUR) != 0) return;
    f.sparse = true;
}

void WriteZeros(File& f, uint64_t bytes) {
    if (f.fd < 0 || !f.writing) WriteError(f);
    static const uint8_t kNone[kPage] = {};
    auto append = [&](uint64_t n) {
        for (size_t k; n; n -= k) {
            k = static_cast<size_t>(std::min<uint64_t>(n, kPage));
            WriteRecords(f, kNone, k / f.recordSize);
        }
    };
    if (f.sparse && !Armed(Operation::Write)) {
        const uint64_t at = f.bufferStart + f.pos, lead = (kPage - at % kPage) % kPage;
        if (bytes >= lead + kPage) {
            // Up to a page, then the whole pages as a hole: a sparse file
            // is written at offsets, so they are simply passed over.
            append(lead);
            FlushBuffer(f);
            const uint64_t hole = (bytes - lead) / kPage * kPage;
            f.bufferStart += hole;
            f.fileBytes = std::max(f.fileBytes, f.bufferStart);
            bytes -= lead + hole;
        }
    }
    append(bytes);
}

void StartWriteBehind(File& f) {
    if (f.fd < 0 || !f.writing || f.behind) return;
    auto* w = new (std::nothrow) WriteBehind;
    if (!w) return;
    w->blocks[1] = new (std::nothrow) uint8_t[kBlockBytes];
    if (!w->blocks[1]) {
        delete w;
        return;
    }
    w->fd = f.fd;
    struct stat st {};
    const int flags = ::fcntl(f.fd, F_GETFL);
    w->reserving = f.bufferStart + f.pos == 0 && ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
                   flags >= 0 && !(flags & O_APPEND) && ::lseek(f.fd, 0, SEEK_CUR) == 0;
    w->job.run = WriteBlockJob;
    w->job.context = w;
    w->blocks[0] = f.buffer;
    f.behind = w;
}

}  // namespace platform::files
