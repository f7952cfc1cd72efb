// Reading ahead and writing behind on the helper threads, and sparse
// writing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Threads.h"
#include "platform/files/Internal.h"

namespace platform::files {

using namespace internal;

// The next block is read by a job on the helper threads while the caller
// works on the current one; a caller that needs it before a helper took
// it reads it itself.
struct ReadAhead {
    platform::Job job;
    int fd = -1;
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
    if (a->posted) platform::Cancel(a->job);
    delete[] a->blocks[0];
    delete[] a->blocks[1];
    delete a;
    f.ahead = nullptr;
    f.buffer = nullptr;
}

void TakeReadAhead(File& f) {
    if (f.atEnd) return;
    ReadAhead* a = f.ahead;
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

void StartReadAhead(File& f) {
    if (f.fd < 0 || f.writing || f.ahead || f.fill != 0 || f.bufferStart != 0) return;
    auto* a = new (std::nothrow) ReadAhead;
    if (!a) return;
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
// caller fills the other one.
struct WriteBehind {
    platform::Job job;
    int fd = -1;
    uint8_t* blocks[2] = {nullptr, nullptr};
    bool posted = false;
    // The block handed over.
    const uint8_t* from = nullptr;
    size_t bytes = 0;
    uint64_t offset = 0;  // where it goes in the file
    bool sparse = false;
    bool failed = false;  // sticky: nothing is written after a failure
    int error = 0;        // errno of the failed write
};

namespace internal {

void WriteBlockJob(void* context) {
    auto* w = static_cast<WriteBehind*>(context);
    if (w->failed) return;
    size_t done = 0;
    while (done < w->bytes) {
        ssize_t n = BlockWrite(w->fd, w->from + done, w->bytes - done, w->offset + done, w->sparse);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            w->failed = true;
            w->error = n < 0 ? errno : ENOSPC;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Drops a block not yet written.
void StopWriteBehind(File& f) {
    WriteBehind* w = f.behind;
    if (w->posted) platform::Cancel(w->job);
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

void Launch(WriteBehind* w, const uint8_t* from, size_t bytes, uint64_t offset, bool sparse) {
    w->from = from;
    w->bytes = bytes;
    w->offset = offset;
    w->sparse = sparse;
    platform::Post(w->job);
    w->posted = true;
}

void HandOver(File& f) {
    AwaitWriteBehind(f);
    if (f.pos == 0) return;
    WriteBehind* w = f.behind;
    Launch(w, f.buffer, f.pos, f.bufferStart, f.sparse);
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
    Launch(f.behind, data, bytes, f.bufferStart, f.sparse);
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
    w->job.run = WriteBlockJob;
    w->job.context = w;
    w->blocks[0] = f.buffer;
    f.behind = w;
}

}  // namespace platform::files
