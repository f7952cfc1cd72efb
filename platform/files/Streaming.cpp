// Reading ahead and writing behind on helper threads, and sparse writing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/Threads.h"
#include "platform/files/Internal.h"

namespace platform::files {

using namespace internal;

struct ReadAhead {
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    uint8_t* blocks[2] = {nullptr, nullptr};
    int current = 0;  // the caller's block
    // The other block, once the thread is done with it.
    bool ready = false;
    size_t filled = 0;
    bool ended = false;
    bool failed = false;
    int error = 0;  // errno of the failed read
    bool stop = false;
};

namespace internal {

void ReadAheadLoop(ReadAhead* a, int fd) {
    for (;;) {
        std::unique_lock<std::mutex> hold(a->lock);
        a->changed.wait(hold, [a] { return a->stop || !a->ready; });
        if (a->stop) return;
        uint8_t* to = a->blocks[1 - a->current] + kHeadroom;
        hold.unlock();
        size_t filled = 0;
        bool ended = false, failed = false;
        int error = 0;
        while (filled < kBlockBytes) {
            ssize_t n = BlockRead(fd, to + filled, kBlockBytes - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                (n < 0 ? failed : ended) = true;
                error = n < 0 ? errno : 0;
                break;
            }
            filled += static_cast<size_t>(n);
        }
        hold.lock();
        a->filled = filled;
        a->ended = ended;
        a->failed = failed;
        a->error = error;
        a->ready = true;
        a->changed.notify_all();
        if (ended || failed) return;
    }
}

void StopReadAhead(File& f) {
    ReadAhead* a = f.ahead;
    {
        std::lock_guard<std::mutex> hold(a->lock);
        a->stop = true;
    }
    a->changed.notify_all();
    a->thread.join();
    delete[] a->blocks[0];
    delete[] a->blocks[1];
    delete a;
    f.ahead = nullptr;
    f.buffer = nullptr;
}

void TakeReadAhead(File& f) {
    if (f.atEnd) return;
    ReadAhead* a = f.ahead;
    std::unique_lock<std::mutex> hold(a->lock);
    a->changed.wait(hold, [a] { return a->ready; });
    if (a->failed) {
        const int error = a->error;
        hold.unlock();
        ReadError(f, error);
    }
    const size_t rest = f.fill - f.pos;
    uint8_t* base = a->blocks[1 - a->current] + kHeadroom - rest;
    std::memcpy(base, f.buffer + f.pos, rest);
    f.bufferStart += f.pos;
    f.buffer = base;
    f.pos = 0;
    f.fill = rest + a->filled;
    f.atEnd = a->ended;
    a->current = 1 - a->current;
    a->ready = false;
    hold.unlock();
    a->changed.notify_all();
    if (f.atEnd) CheckEndAtSize(f);
}

}  // namespace internal

void StartReadAhead(File& f) {
    if (f.fd < 0 || f.writing || f.ahead || f.fill != 0 || f.bufferStart != 0) return;
    auto* a = new (std::nothrow) ReadAhead;
    if (!a) return;
    a->blocks[0] = new (std::nothrow) uint8_t[kHeadroom + kBlockBytes];
    a->blocks[1] = new (std::nothrow) uint8_t[kHeadroom + kBlockBytes];
    if (a->blocks[0] && a->blocks[1]) {
        try {
            a->thread = StartHelperThread(ReadAheadLoop, a, f.fd);
        } catch (const std::system_error&) {
        }
    }
    if (!a->thread.joinable()) {
        delete[] a->blocks[0];
        delete[] a->blocks[1];
        delete a;
        return;
    }
    delete[] f.buffer;
    f.buffer = a->blocks[0] + kHeadroom;
    f.pos = f.fill = 0;
    f.ahead = a;
    SetLimit(f);
}

struct WriteBehind {
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    uint8_t* blocks[2] = {nullptr, nullptr};
    // The block handed over, while the thread has not finished it.
    const uint8_t* job = nullptr;
    size_t jobBytes = 0;
    uint64_t jobOffset = 0;  // where it goes in the file
    bool sparse = false;
    bool busy = false;
    bool failed = false;  // sticky: nothing is written after a failure
    int error = 0;        // errno of the failed write
    bool stop = false;
};

namespace internal {

void WriteBehindLoop(WriteBehind* w, int fd) {
    for (;;) {
        std::unique_lock<std::mutex> hold(w->lock);
        w->changed.wait(hold, [w] { return w->stop || w->busy; });
        if (w->stop) return;
        const uint8_t* from = w->job;
        const size_t bytes = w->jobBytes;
        const uint64_t offset = w->jobOffset;
        const bool sparse = w->sparse;
        hold.unlock();
        size_t done = 0;
        bool failed = false;
        int error = 0;
        while (done < bytes) {
            ssize_t n = BlockWrite(fd, from + done, bytes - done, offset + done, sparse);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = true;
                error = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<size_t>(n);
        }
        hold.lock();
        w->busy = false;
        w->failed = failed;
        w->error = error;
        w->changed.notify_all();
        if (failed) return;
    }
}

void StopWriteBehind(File& f) {
    WriteBehind* w = f.behind;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->stop = true;
    }
    w->changed.notify_all();
    w->thread.join();
    delete[] w->blocks[0];
    delete[] w->blocks[1];
    delete w;
    f.behind = nullptr;
    f.buffer = nullptr;
}

// The thread's failure becomes the caller's write error here, on the
// caller's thread, once the thread is idle.
void AwaitWriteBehind(File& f) {
    WriteBehind* w = f.behind;
    std::unique_lock<std::mutex> hold(w->lock);
    w->changed.wait(hold, [w] { return !w->busy; });
    const bool failed = w->failed;
    const int error = w->error;
    hold.unlock();
    if (failed) WriteError(f, error);
}

void HandOver(File& f) {
    AwaitWriteBehind(f);
    if (f.pos == 0) return;
    WriteBehind* w = f.behind;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->job = f.buffer;
        w->jobBytes = f.pos;
        w->jobOffset = f.bufferStart;
        w->sparse = f.sparse;
        w->busy = true;
    }
    w->changed.notify_all();
    f.buffer = f.buffer == w->blocks[0] ? w->blocks[1] : w->blocks[0];
    f.bufferStart += f.pos;
    f.pos = 0;
}

}  // namespace internal

void WriteBlock(File& f, const uint8_t* data, size_t bytes) {
    if (f.fd < 0 || !f.writing) WriteError(f);
    if (Armed(Operation::Write) || !f.behind) return WriteRecords(f, data, bytes / f.recordSize);
    FlushBuffer(f);
    AwaitWriteBehind(f);
    if (bytes == 0) return;
    WriteBehind* w = f.behind;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->job = data;
        w->jobBytes = bytes;
        w->jobOffset = f.bufferStart;
        w->sparse = f.sparse;
        w->busy = true;
    }
    w->changed.notify_all();
    f.bufferStart += bytes;
    f.fileBytes = std::max(f.fileBytes, f.bufferStart);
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

void StartWriteBehind(File& f) {
    if (f.fd < 0 || !f.writing || f.behind) return;
    auto* w = new (std::nothrow) WriteBehind;
    if (!w) return;
    w->blocks[1] = new (std::nothrow) uint8_t[kBlockBytes];
    if (w->blocks[1]) {
        try {
            w->thread = StartHelperThread(WriteBehindLoop, w, f.fd);
        } catch (const std::system_error&) {
        }
    }
    if (!w->thread.joinable()) {
        delete[] w->blocks[1];
        delete w;
        return;
    }
    w->blocks[0] = f.buffer;
    f.behind = w;
}

}  // namespace platform::files
