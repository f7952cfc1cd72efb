// Writing behind on the helper threads, blocks reserved ahead of the
// writes, and sparse writing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/Threads.h"
#include "platform/files/Internal.h"

namespace platform::files {

using namespace internal;

namespace {

// An empty regular file written from its start, not appending: its bytes
// may go to it at their offsets, and blocks ahead of them be reserved.
bool EmptyFromItsStart(const File& f) {
    struct stat st {};
    if (f.fileBytes != 0 || f.bufferStart + f.pos != 0) return false;
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
    const int flags = ::fcntl(f.fd, F_GETFL);
    return flags >= 0 && !(flags & O_APPEND) && ::lseek(f.fd, 0, SEEK_CUR) == 0;
}

}  // namespace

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
    if (f.fd >= 0 && f.writing && EmptyFromItsStart(f)) f.sparse = true;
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
    w->reserving = EmptyFromItsStart(f);
    w->job.run = WriteBlockJob;
    w->job.context = w;
    w->blocks[0] = f.buffer;
    f.behind = w;
}

}  // namespace platform::files
