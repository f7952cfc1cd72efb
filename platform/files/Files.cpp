#include "platform/files/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "platform/Runtime.h"
#include "platform/Threads.h"
#include "platform/files/Cleanup.h"

namespace platform::files {
namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;

// Atomic: the reading and writing threads count block transfers while
// the caller arms and clears faults.
struct Fault {
    std::atomic<uint64_t> countdown{0};  // 0 = not armed
    std::atomic<int> errnoValue{0};
};

struct FilesState {
    Fault faults[6];
    bool privateCreation = false;
    Failure lastFailure;
};

FilesState& S() {
    static FilesState state;
    return state;
}

// True when the armed fault of this kind is due now (and disarms it).
bool FaultDue(Operation op) {
    Fault& f = S().faults[static_cast<int>(op)];
    uint64_t c = f.countdown.load(std::memory_order_acquire);
    while (c != 0)
        if (f.countdown.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) {
            if (c != 1) return false;
            errno = f.errnoValue.load(std::memory_order_relaxed);
            return true;
        }
    return false;
}

bool Armed(Operation op) {
    return S().faults[static_cast<int>(op)].countdown.load(std::memory_order_relaxed) != 0;
}

ssize_t BlockRead(int fd, uint8_t* to, size_t bytes) {
    if (FaultDue(Operation::BlockRead)) return -1;
    return ::read(fd, to, bytes);
}

constexpr size_t kPage = 4096;

bool ZeroPage(const uint8_t* p) {
    uint64_t any = 0;
    for (size_t i = 0; i < kPage; i += 8) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        any |= x;
        if (any) return false;
    }
    return true;
}

// Writes from the front of the block, offset being where it goes in the
// file; with sparse, whole pages of zeros become a hole instead.  Returns
// what it took care of, or -1.
ssize_t BlockWrite(int fd, const uint8_t* from, size_t bytes, uint64_t offset = 0, bool sparse = false) {
    if (FaultDue(Operation::BlockWrite)) return -1;
    if (!sparse || offset % kPage != 0) {
        // Up to the next page, so that the rest can be looked at.
        const size_t toPage = sparse ? kPage - offset % kPage : bytes;
        return ::write(fd, from, std::min(bytes, toPage));
    }
    size_t zeros = 0;
    while (zeros + kPage <= bytes && ZeroPage(from + zeros)) zeros += kPage;
    if (zeros) return ::lseek(fd, static_cast<off_t>(zeros), SEEK_CUR) < 0 ? -1 : static_cast<ssize_t>(zeros);
    size_t data = kPage;
    while (data + kPage <= bytes && !ZeroPage(from + data)) data += kPage;
    return ::write(fd, from, std::min(bytes, data));
}

// The fast-path limit: the data end, or nothing while faults are counted.
void SetLimit(File& f) {
    if (f.writing)
        f.end = Armed(Operation::Write) ? 0 : f.fill;
    else
        f.end = Armed(Operation::Read) ? f.pos : f.fill;
}

void StopReadAhead(File& f);
void StopWriteBehind(File& f);

void Release(File& f) {
    if (f.ahead)
        StopReadAhead(f);  // owns the buffer
    else if (f.behind)
        StopWriteBehind(f);  // owns the buffer; drops a block not yet written
    else
        delete[] f.buffer;
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    f.buffer = nullptr;
    f.pos = f.end = f.fill = 0;
    f.fileBytes = f.bufferStart = 0;
    f.atEnd = false;
    f.writing = false;
    f.sparse = false;
}

std::string PathString(std::string_view path) { return std::string(path); }

bool DirectoryOf(std::string_view path, std::string& dir) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return false;
    dir.assign(path.substr(0, slash == 0 ? 1 : slash));
    return true;
}

// Makes an open descriptor the file's; closes it when there is no memory.
int Adopt(File& f, int fd, std::string_view name, uint16_t recordSize, bool writing, uint64_t fileBytes) {
    f.buffer = new (std::nothrow) uint8_t[kBlockBytes];
    if (!f.buffer) {
        ::close(fd);
        return kNotEnoughMemory;
    }
    f.fd = fd;
    f.name.assign(name);
    f.recordSize = recordSize ? recordSize : 1;
    f.writing = writing;
    f.fileBytes = fileBytes;
    f.pos = 0;
    f.fill = writing ? kBlockBytes : 0;
    SetLimit(f);
    return 0;
}

int Open(File& f, std::string_view path, uint16_t recordSize, int flags, bool writing) {
    Release(f);
    if (path.empty()) return kFileNotFound;
    Operation op = (flags & O_CREAT) ? Operation::Create : Operation::Open;
    if (FaultDue(op)) return DosError(errno, path);
    const bool privateFile = S().privateCreation && writing;
    if (privateFile) flags |= O_NOFOLLOW;
    std::string name = PathString(path);
    // Not blocking, so that a FIFO or a device cannot hold the open up
    // before it is refused below.
    int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, privateFile ? 0600 : 0666);
    if (fd < 0) return DosError(errno, path);
    struct stat st {};
    // Only regular files are records on a disk; a directory, FIFO, socket
    // or device is refused like a file that may not be opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // An existing file keeps its mode when it is truncated; a private one
    // must not stay readable by others.
    if (privateFile && (st.st_mode & 077) && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return DosError(errno, path);
    }
    return Adopt(f, fd, path, recordSize, writing, (flags & O_TRUNC) ? 0 : static_cast<uint64_t>(st.st_size));
}

// The failure is kept for a front end's message, then the program ends.
[[noreturn]] void EndWith(int code, const File& f, int errnoValue) {
    Failure& last = S().lastFailure;
    last.code = code;
    last.errnoValue = errnoValue;
    last.name = f.name;
    RunError(code);
}
[[noreturn]] void ReadError(const File& f, int errnoValue = errno) { EndWith(kDiskReadError, f, errnoValue); }
[[noreturn]] void WriteError(const File& f, int errnoValue = errno) { EndWith(kDiskWriteError, f, errnoValue); }

void TakeReadAhead(File& f);

// Moves the unread rest to the front and reads on until at least want
// bytes are unread or the file ends.
void Refill(File& f, size_t want) {
    if (f.ahead) return TakeReadAhead(f);
    size_t rest = f.fill - f.pos;
    if (rest && f.pos) std::memmove(f.buffer, f.buffer + f.pos, rest);
    f.bufferStart += f.pos;
    f.pos = 0;
    f.fill = rest;
    while (f.fill < want && !f.atEnd) {
        ssize_t n = BlockRead(f.fd, f.buffer + f.fill, kBlockBytes - f.fill);
        if (n < 0) {
            if (errno == EINTR) continue;
            ReadError(f);
        }
        if (n == 0) f.atEnd = true;
        f.fill += static_cast<size_t>(n);
    }
}

// One record into out, through the counting slow path.
void ReadRecord(File& f, uint8_t* out) {
    if (f.fd < 0 || f.writing) ReadError(f);
    if (FaultDue(Operation::Read)) ReadError(f);
    if (f.fill - f.pos < f.recordSize) Refill(f, f.recordSize);
    if (f.fill - f.pos < f.recordSize) ReadError(f, 0);  // past the end
    std::memcpy(out, f.buffer + f.pos, f.recordSize);
    f.pos += f.recordSize;
    SetLimit(f);
}

void HandOver(File& f);
void AwaitWriteBehind(File& f);

void FlushBuffer(File& f) {
    if (f.behind) return HandOver(f);
    size_t done = 0;
    while (done < f.pos) {
        ssize_t n = BlockWrite(f.fd, f.buffer + done, f.pos - done, f.bufferStart + done, f.sparse);
        if (n < 0) {
            if (errno == EINTR) continue;
            WriteError(f);
        }
        done += static_cast<size_t>(n);
    }
    f.bufferStart += f.pos;
    f.pos = 0;
}

void AppendRecords(File& f, const uint8_t* data, size_t bytes) {
    while (bytes) {
        if (f.pos == f.fill) FlushBuffer(f);
        size_t n = std::min(bytes, f.fill - f.pos);
        std::memcpy(f.buffer + f.pos, data, n);
        f.pos += n;
        data += n;
        bytes -= n;
        f.fileBytes = std::max(f.fileBytes, f.bufferStart + f.pos);
    }
}

// Two blocks: the caller's and the one the thread fills.  Every refill
// leaves fewer than one record unread, which goes in front of the new block.
constexpr size_t kHeadroom = 128;

}  // namespace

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

namespace {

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
}

}  // namespace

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

namespace {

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

}  // namespace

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

int DosError(int e, std::string_view path) {
    switch (e) {
        case 0:
            return 0;
        case ENOENT: {
            std::string dir;
            struct stat st {};
            if (DirectoryOf(path, dir) && (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
                return kPathNotFound;
            return kFileNotFound;
        }
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kPathNotFound;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
        case EEXIST:
        case EBUSY:
            return kAccessDenied;
        case ENOMEM:
            return kNotEnoughMemory;
        case EINVAL:
            return kInvalidAccessCode;
        case EROFS:
            return kWriteProtected;
        case ENXIO:
        case ENODEV:
            return kUnknownUnit;
        case EAGAIN:
            return kDriveNotReady;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kDiskWriteError;
        case EIO:
            return kHardwareFailure;
        default:
            return kAccessDenied;
    }
}

File::~File() { Release(*this); }

bool IsOpen(const File& f) { return f.fd >= 0; }

int Reset(File& f, std::string_view path, uint16_t recordSize) {
    return Open(f, path, recordSize, O_RDONLY, false);
}

int Rewrite(File& f, std::string_view path, uint16_t recordSize) {
    return Open(f, path, recordSize, O_WRONLY | O_CREAT | O_TRUNC, true);
}

int ResetForWriting(File& f, std::string_view path, uint16_t recordSize) {
    return Open(f, path, recordSize, O_WRONLY, true);
}

uint64_t FileSize(const File& f) {
    uint64_t bytes = f.writing ? std::max(f.fileBytes, f.bufferStart + f.pos) : f.fileBytes;
    return bytes / f.recordSize;
}

bool EofRefill(File& f) {
    if (f.fd < 0) ReadError(f);
    if (f.writing) return true;
    if (f.fill - f.pos < f.recordSize) Refill(f, f.recordSize);
    SetLimit(f);
    return f.fill - f.pos < f.recordSize;
}

bool Eof(File& f) { return EofInline(f); }

uint8_t ReadByteRefill(File& f) {
    uint8_t record[128];
    ReadRecord(f, record);
    return record[0];
}

uint16_t ReadWordRefill(File& f) {
    uint8_t record[128];
    ReadRecord(f, record);
    return static_cast<uint16_t>(record[0] | (record[1] << 8));
}

void Read(File& f, void* record) {
    if (f.pos + f.recordSize <= f.end) {
        std::memcpy(record, f.buffer + f.pos, f.recordSize);
        f.pos += f.recordSize;
        return;
    }
    ReadRecord(f, static_cast<uint8_t*>(record));
}

void WriteFlushing(File& f, const void* record) {
    if (f.fd < 0 || !f.writing) WriteError(f);
    if (FaultDue(Operation::Write)) WriteError(f);
    AppendRecords(f, static_cast<const uint8_t*>(record), f.recordSize);
    SetLimit(f);
}

void Write(File& f, const void* record) {
    if (f.pos + f.recordSize <= f.end) {
        std::memcpy(f.buffer + f.pos, record, f.recordSize);
        f.pos += f.recordSize;
        return;
    }
    WriteFlushing(f, record);
}

void WriteRecords(File& f, const void* records, size_t count) {
    if (f.fd < 0 || !f.writing) WriteError(f);
    const auto* p = static_cast<const uint8_t*>(records);
    if (Armed(Operation::Write)) {
        for (size_t i = 0; i < count; ++i) WriteFlushing(f, p + i * f.recordSize);
        return;
    }
    AppendRecords(f, p, count * f.recordSize);
}

// A file that ends in a hole gets its length.
void SetSparseLength(File& f) {
    if (f.sparse && ::ftruncate(f.fd, static_cast<off_t>(std::max(f.fileBytes, f.bufferStart + f.pos))) != 0)
        WriteError(f);
}

void Close(File& f) {
    if (f.fd < 0) return;
    if (f.writing) {
        FlushBuffer(f);
        if (f.behind) AwaitWriteBehind(f);
        SetSparseLength(f);
        if (::close(f.fd) != 0 && errno != EINTR) {
            const int error = errno;
            f.fd = -1;
            Release(f);
            WriteError(f, error);
        }
        f.fd = -1;
    }
    Release(f);
}

void Discard(File& f) { Release(f); }

int Erase(std::string_view path) {
    std::string name = PathString(path);
    if (::unlink(name.c_str()) != 0) return DosError(errno, path);
    return 0;
}

const uint8_t* Buffered(File& f, size_t& bytes) {
    if (!f.writing && f.fd >= 0 && f.end - f.pos < f.recordSize && !Armed(Operation::Read)) Refill(f, kBlockBytes);
    SetLimit(f);
    bytes = f.end - f.pos;
    return f.buffer + f.pos;
}

// ---- text files -------------------------------------------------------

int ResetText(TextFile& t, std::string_view path) { return Reset(t.file, path, 1); }

size_t ReadChars(TextFile& t, char* out, size_t max) {
    File& f = t.file;
    if (f.fd < 0 || f.writing) ReadError(f);
    if (FaultDue(Operation::Read)) ReadError(f);
    size_t n = 0;
    while (n < max) {
        if (f.pos == f.fill) {
            Refill(f, 1);
            if (f.pos == f.fill) break;
        }
        char c = static_cast<char>(f.buffer[f.pos]);
        if (c == '\r' || c == '\x1a') break;
        out[n++] = c;
        ++f.pos;
    }
    SetLimit(f);
    return n;
}

char PeekChar(TextFile& t) {
    File& f = t.file;
    if (f.fd < 0 || f.writing) ReadError(f);
    if (f.pos == f.fill) Refill(f, 1);
    SetLimit(f);
    return f.pos == f.fill ? '\x1a' : static_cast<char>(f.buffer[f.pos]);
}

char ReadChar(TextFile& t) {
    if (FaultDue(Operation::Read)) ReadError(t.file);
    char c = PeekChar(t);
    if (c != '\x1a') {
        ++t.file.pos;
        SetLimit(t.file);
    }
    return c;
}

bool TextEof(TextFile& t) { return PeekChar(t) == '\x1a'; }
void CloseText(TextFile& t) { Close(t.file); }
uint64_t TextFileBytes(const TextFile& t) { return t.file.fileBytes; }

// ---- batch front end --------------------------------------------------

const Failure& LastFailure() { return S().lastFailure; }

namespace {

int OpenStandard(File& f, int which, uint16_t recordSize, std::string_view name, bool writing) {
    Release(f);
    // A copy, so that closing the file leaves the stream itself alone.
    int fd = ::fcntl(which, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return DosError(errno);
    struct stat st {};
    uint64_t bytes = 0;
    if (!writing && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        bytes = static_cast<uint64_t>(st.st_size) - static_cast<uint64_t>(at > 0 ? at : 0);
    }
    return Adopt(f, fd, name, recordSize, writing, bytes);
}

// A name in dir that nobody has: "." stem "-" and 32 hex digits.
std::string PrivateName(const std::string& dir, std::string_view stem) {
    static const char kHex[] = "0123456789abcdef";
    static std::random_device random;
    std::string name = dir + "/." + std::string(stem) + "-";
    for (int i = 0; i < 4; ++i) {
        uint32_t r = random();
        for (int k = 0; k < 4; ++k, r >>= 8) name += {kHex[(r >> 4) & 15], kHex[r & 15]};
    }
    return name;
}

// Gives an unnamed file the name; a new name only (link fails if taken).
int LinkUnnamed(int fd, const std::string& name) {
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

// Renames without replacing: EEXIST when the name is taken.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link fails just as well when
    // the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

void SyncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Flushes a file open for writing without closing it.
void Flush(File& f) {
    if (f.fd < 0 || !f.writing) return;
    FlushBuffer(f);
    if (f.behind) AwaitWriteBehind(f);
    SetSparseLength(f);
}

}  // namespace

int Rename(std::string_view from, std::string_view to, bool replace) {
    std::string f = PathString(from), t = PathString(to);
    const int moved = replace ? ::rename(f.c_str(), t.c_str()) : RenameNoReplace(f, t);
    return moved == 0 ? 0 : DosError(errno, to);
}

int OpenStandardInput(File& f, uint16_t recordSize, std::string_view name) {
    return OpenStandard(f, STDIN_FILENO, recordSize, name, false);
}

int OpenStandardOutput(File& f, std::string_view name) { return OpenStandard(f, STDOUT_FILENO, 1, name, true); }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

NameKind KindOf(std::string_view path) {
    struct stat st {};
    std::string name = PathString(path);
    if (::lstat(name.c_str(), &st) != 0) return NameKind::Missing;
    if (S_ISREG(st.st_mode)) return NameKind::Regular;
    if (S_ISDIR(st.st_mode)) return NameKind::Directory;
    return NameKind::Other;
}

int PermissionBits(std::string_view path) {
    struct stat st {};
    std::string name = PathString(path);
    if (::stat(name.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

int DefaultPermissionBits() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<int>(0666 & ~mask);
}

int CreateResult(ResultFile& r, std::string_view target, CleanupKind kind, bool unnamed, std::string_view stem) {
    AbandonResult(r);
    r.target.assign(target);
    r.stem.assign(stem);
    const std::string dir = DirectoryPart(target);
    if (unnamed) {
        if (FaultDue(Operation::Create)) return DosError(errno, target);
        int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) return Adopt(r.file, fd, target, 1, true, 0);
        // Only a file system without unnamed files falls back to a name.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return DosError(errno, target);
    }
    std::string name;
    int handle = -1;
    if (int e = CreatePrivateBeside(target, stem, name, handle, kind)) return e;
    r.name = name;
    r.cleanup = handle;
    r.kind = kind;
    int fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        AbandonResult(r);
        return DosError(error, target);
    }
    return Adopt(r.file, fd, target, 1, true, 0);
}

Publish PublishResult(ResultFile& r, int mode, bool replace, bool synchronous, int& error) {
    error = 0;
    const bool open = IsOpen(r.file);
    Flush(r.file);
    const int fd = open ? r.file.fd : ::open(r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    auto fail = [&](int e) {
        error = DosError(e, r.target);
        if (!open && fd >= 0) ::close(fd);
        return Publish::Failed;
    };
    if (fd < 0) return fail(errno);
    if (::fchmod(fd, static_cast<mode_t>(mode & 0777)) != 0) return fail(errno);
    if (synchronous && ::fsync(fd) != 0) return fail(errno);
    if (replace && !IsRegularOrMissing(r.target)) {
        if (!open) ::close(fd);
        return Publish::TargetNotRegular;
    }
    const std::string dir = DirectoryPart(r.target);
    if (r.name.empty()) {
        // Unnamed: a new name is one link; a replacement is a link under a
        // private name and one rename over the target.
        if (!replace) {
            if (LinkUnnamed(fd, r.target) != 0) {
                if (errno == EEXIST) return Publish::TargetTaken;
                return fail(errno);
            }
        } else {
            std::string name;
            int handle = -1;
            for (int attempt = 0; attempt < 100 && handle < 0; ++attempt) {
                name = PrivateName(dir, r.stem);
                handle = RegisterCleanup(name, CleanupKind::Remove);
                if (handle < 0) return fail(EMFILE);
                if (LinkUnnamed(fd, name) != 0) {
                    const int e = errno;
                    ForgetCleanup(handle);
                    handle = -1;
                    if (e != EEXIST) return fail(e);
                }
            }
            if (handle < 0) return fail(EEXIST);
            if (::rename(name.c_str(), r.target.c_str()) != 0) {
                const int e = errno;
                ::unlink(name.c_str());
                ForgetCleanup(handle);
                return fail(e);
            }
            ForgetCleanup(handle);
        }
    } else {
        const int moved = replace ? ::rename(r.name.c_str(), r.target.c_str()) : RenameNoReplace(r.name, r.target);
        if (moved != 0) {
            if (errno == EEXIST) {
                if (!open) ::close(fd);
                return Publish::TargetTaken;
            }
            return fail(errno);
        }
        ForgetCleanup(r.cleanup);
        r.cleanup = -1;
        r.name.clear();
    }
    if (!open) ::close(fd);
    Close(r.file);
    if (synchronous) SyncDirectory(dir);
    return Publish::Done;
}

void AbandonResult(ResultFile& r) {
    Discard(r.file);
    CleanUpNow(r.cleanup);  // a name is registered as long as it is held
    r.cleanup = -1;
    r.name.clear();
}

void SetPrivateCreation(bool on) { S().privateCreation = on; }
bool PrivateCreation() { return S().privateCreation; }

int CreateExclusive(std::string_view path) {
    if (FaultDue(Operation::Create)) return DosError(errno, path);
    std::string name = PathString(path);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return DosError(errno, path);
    ::close(fd);
    return 0;
}

bool Exists(std::string_view path) {
    struct stat st {};
    std::string name = PathString(path);
    return ::lstat(name.c_str(), &st) == 0;
}

bool SameFile(std::string_view a, std::string_view b) {
    struct stat sa {}, sb {};
    std::string na = PathString(a), nb = PathString(b);
    if (::stat(na.c_str(), &sa) != 0 || ::stat(nb.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsRegularFile(std::string_view path) {
    struct stat st {};
    std::string name = PathString(path);
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int SyncToDisk(std::string_view path) {
    std::string name = PathString(path);
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return DosError(errno, path);
    int result = ::fsync(fd) == 0 ? 0 : kDiskWriteError;
    ::close(fd);
    return result;
}

bool IsDirectory(std::string_view path) {
    struct stat st {};
    std::string name = PathString(path);
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirectoryPart(std::string_view path) {
    std::string dir;
    return DirectoryOf(path, dir) ? dir : std::string(".");
}

std::string NamePart(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsRegularOrMissing(std::string_view path) {
    struct stat st {};
    std::string name = PathString(path);
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

int CreatePrivateBeside(std::string_view target, std::string_view stem, std::string& path, int& cleanup,
                        CleanupKind kind) {
    std::string dir = DirectoryPart(target);
    int error = kAccessDenied;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::string name = PrivateName(dir, stem);
        // Registered before it exists, so that no signal can come between
        // the file and its clean-up; the random name keeps it ours.
        cleanup = RegisterCleanup(name, kind);
        if (cleanup < 0) return kTooManyOpenFiles;
        error = CreateExclusive(name);
        if (error == 0) {
            path = std::move(name);
            return 0;
        }
        ForgetCleanup(cleanup);
        cleanup = -1;
        if (!Exists(name)) break;  // not a name clash: the directory refuses
    }
    return error;
}

void WipeMemory(void* p, size_t bytes) { ::explicit_bzero(p, bytes); }

void WipeString(std::string& s, size_t keep) {
    keep = std::min(keep, s.size());
    s.resize(s.capacity());
    WipeMemory(s.data() + keep, s.size() - keep);
    s.resize(keep);
}

void WipeAndErase(const char* path) {
    int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        static char zeros[65536];
        if (zeros[0] != '0') std::memset(zeros, '0', sizeof zeros);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            off_t left = st.st_size;
            while (left > 0) {
                size_t n = left < static_cast<off_t>(sizeof zeros) ? static_cast<size_t>(left) : sizeof zeros;
                ssize_t w = ::write(fd, zeros, n);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                left -= w;
            }
            ::fdatasync(fd);
            if (::ftruncate(fd, 0) != 0) {
                // the file is deleted below all the same
            }
        }
        ::close(fd);
    }
    ::unlink(path);
}

// ---- test hook --------------------------------------------------------

void InjectFault(Operation op, uint64_t nth, int errnoValue) {
    Fault& f = S().faults[static_cast<int>(op)];
    f.errnoValue.store(errnoValue, std::memory_order_relaxed);
    f.countdown.store(nth, std::memory_order_release);
}

void ClearFaults() {
    for (Fault& f : S().faults) f.countdown.store(0, std::memory_order_release);
}

}  // namespace platform::files
