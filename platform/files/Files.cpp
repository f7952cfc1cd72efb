#include "platform/files/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/Runtime.h"
#include "platform/files/Internal.h"

namespace platform::files {
namespace {

// Atomic: the reading and writing threads count block transfers while
// the caller arms and clears faults.
struct Fault {
    std::atomic<uint64_t> countdown{0};  // 0 = not armed
    std::atomic<int> errnoValue{0};
};

struct FilesState {
    Fault faults[7];
    bool privateCreation = false;
};

// Each thread's own: threads at work on files of their own report each
// its own failure.
thread_local Failure t_lastFailure;

FilesState& S() {
    static FilesState state;
    return state;
}

}  // namespace

namespace internal {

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

int SetMode(int fd, int mode) {
    if (FaultDue(Operation::Mode)) return -1;
    return ::fchmod(fd, static_cast<mode_t>(mode & 0777));
}

bool ModesNotHeld(int errnoValue, const struct stat& st) {
    // EPERM is what the kernel's FAT gives its owner (and root, who may
    // change any mode); for anyone else's file it is a refusal.
    return errnoValue == ENOSYS || errnoValue == EOPNOTSUPP ||
           (errnoValue == EPERM && (st.st_uid == ::geteuid() || ::geteuid() == 0));
}

ssize_t BlockRead(int fd, uint8_t* to, size_t bytes) {
    if (FaultDue(Operation::BlockRead)) return -1;
    const ssize_t n = ::read(fd, to, bytes);
    if (n >= 0 || errno != EAGAIN) return n;
    // A file opened without blocking on a file system that makes a regular
    // file wait all the same: from now on its reads wait.
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_NONBLOCK) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        errno = EAGAIN;
        return -1;
    }
    return ::read(fd, to, bytes);
}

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
// file; with sparse, at that offset, and whole pages of zeros are left
// out (a hole).  Returns what it took care of, or -1.
ssize_t BlockWrite(int fd, const uint8_t* from, size_t bytes, uint64_t offset, bool sparse) {
    if (FaultDue(Operation::BlockWrite)) return -1;
    if (!sparse) return ::write(fd, from, bytes);
    const auto at = static_cast<off_t>(offset);
    // Up to the next page, so that the rest can be looked at.
    if (offset % kPage != 0) return ::pwrite(fd, from, std::min(bytes, kPage - offset % kPage), at);
    size_t zeros = 0;
    while (zeros + kPage <= bytes && ZeroPage(from + zeros)) zeros += kPage;
    if (zeros) return static_cast<ssize_t>(zeros);
    size_t data = kPage;
    while (data + kPage <= bytes && !ZeroPage(from + data)) data += kPage;
    return ::pwrite(fd, from, std::min(bytes, data), at);
}

ssize_t BlockWriteSpans(int fd, const iovec* spans, size_t count, uint64_t offset, bool sparse) {
    if (sparse || count == 1)
        return BlockWrite(fd, static_cast<const uint8_t*>(spans->iov_base), spans->iov_len, offset, sparse);
    if (FaultDue(Operation::BlockWrite)) return -1;
    return ::writev(fd, spans, static_cast<int>(std::min<size_t>(count, IOV_MAX)));
}

// The fast-path limit: the data end, or nothing while faults are counted.
void SetLimit(File& f) {
    if (f.writing)
        f.end = Armed(Operation::Write) ? 0 : f.fill;
    else
        f.end = Armed(Operation::Read) ? f.pos : f.fill;
}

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
    f.sizeFixed = false;
    f.writing = false;
    f.sparse = false;
}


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

constexpr std::string_view kOwnDescriptors = "/proc/self/fd/";

std::string DescriptorName(int fd) { return std::string(kOwnDescriptors) + std::to_string(fd); }

int Open(File& f, std::string_view path, uint16_t recordSize, int flags, bool writing) {
    Release(f);
    if (path.empty()) return kFileNotFound;
    Operation op = (flags & O_CREAT) ? Operation::Create : Operation::Open;
    if (FaultDue(op)) return DosError(errno, path);
    const bool privateFile = S().privateCreation && writing;
    // A name of our own descriptors is a link by nature, to a file this
    // process already holds open.
    if (privateFile && !path.starts_with(kOwnDescriptors)) flags |= O_NOFOLLOW;
    std::string name = std::string(path);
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
    // The status flags are those of the open but this one: no need to ask.
    // Local file systems read a regular file alike with it or without, so
    // a file for reading keeps it until a read says otherwise.
    if (writing) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // An existing file keeps its mode when it is truncated; a private one
    // must not stay readable by others, unless its file system has no
    // modes to take away.
    if (privateFile && (st.st_mode & 077) && SetMode(fd, 0600) != 0 && !ModesNotHeld(errno, st)) {
        const int error = errno;
        ::close(fd);
        return DosError(error, path);
    }
    int e = Adopt(f, fd, path, recordSize, writing, (flags & O_TRUNC) ? 0 : static_cast<uint64_t>(st.st_size));
    f.sizeFixed = e == 0 && !writing;
    return e;
}

// The failure is kept for a front end's message, then the program ends.
[[noreturn]] void EndWith(int code, const File& f, int errnoValue) {
    Failure& last = t_lastFailure;
    last.code = code;
    last.errnoValue = errnoValue;
    last.name = f.name;
    RunError(code);
}
void ReadError(const File& f, int errnoValue) { EndWith(kDiskReadError, f, errnoValue); }

void CheckEndAtSize(const File& f) {
    if (f.sizeFixed && f.bufferStart + f.fill != f.fileBytes) ReadError(f, kSizeChanged);
}
void WriteError(const File& f, int errnoValue) { EndWith(kDiskWriteError, f, errnoValue); }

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
        if (n == 0) {
            f.atEnd = true;
            CheckEndAtSize(f);
        }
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

// A sparse file is written at offsets and its holes are never written:
// it gets its length, and its descriptor's position (which a shell may
// share) is put at its end as plain writes would have left it.
void SetSparseLength(File& f) {
    if (!f.sparse) return;
    const auto length = static_cast<off_t>(std::max(f.fileBytes, f.bufferStart + f.pos));
    // Only a hole at the end leaves the file short; a look is cheaper than
    // a truncation, which the file system journals.  Parts written at their
    // offsets leave the position behind: it goes to the end, as plain
    // writes would have left it.
    struct stat st {};
    if ((::fstat(f.fd, &st) != 0 || st.st_size != length) && ::ftruncate(f.fd, length) != 0) WriteError(f);
    if (::lseek(f.fd, length, SEEK_SET) != length) WriteError(f);
}

// Flushes a file open for writing without closing it.
void Flush(File& f) {
    if (f.fd < 0 || !f.writing) return;
    FlushBuffer(f);
    if (f.behind) {
        AwaitWriteBehind(f);
        GiveBackReserved(f);
    }
    SetSparseLength(f);
}

}  // namespace internal

using namespace internal;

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

std::string ReopenName(const File& f) {
    return f.fd < 0 ? std::string() : DescriptorName(f.fd);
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

void Close(File& f) {
    if (f.fd < 0) return;
    if (f.writing) {
        FlushBuffer(f);
        if (f.behind) {
            AwaitWriteBehind(f);
            GiveBackReserved(f);
        }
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
    std::string name = std::string(path);
    if (::unlink(name.c_str()) != 0) return DosError(errno, path);
    return 0;
}

const uint8_t* Buffered(File& f, size_t& bytes) {
    if (!f.writing && f.fd >= 0 && f.end - f.pos < f.recordSize && !Armed(Operation::Read)) Refill(f, kBlockBytes);
    SetLimit(f);
    bytes = f.end - f.pos;
    return f.buffer + f.pos;
}

// ---- batch front end --------------------------------------------------

const Failure& LastFailure() { return t_lastFailure; }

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
    int e = Adopt(f, fd, name, recordSize, writing, bytes);
    f.sizeFixed = e == 0 && !writing && S_ISREG(st.st_mode);
    return e;
}

}  // namespace

int OpenStandardInput(File& f, uint16_t recordSize, std::string_view name) {
    return OpenStandard(f, STDIN_FILENO, recordSize, name, false);
}

int OpenStandardOutput(File& f, std::string_view name) { return OpenStandard(f, STDOUT_FILENO, 1, name, true); }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int LookAtSource(std::string_view path, bool& regular, uint64_t& bytes) {
    const std::string name(path);
    struct stat st {};
    regular = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    bytes = regular ? static_cast<uint64_t>(st.st_size) : 0;
    if (!regular) return kAccessDenied;
    // Our own file with its owner's read bit may be read (its access list,
    // if any, grants the owner just these bits); for any other the
    // permission an open would need, checked as an open checks it.  What
    // a security module refuses all the same, the open reports.
    static const uid_t self = ::geteuid();  // the program never changes it
    if (st.st_uid == self && (st.st_mode & S_IRUSR)) return 0;
    if (::faccessat(AT_FDCWD, name.c_str(), R_OK, AT_EACCESS) != 0) return DosError(errno, path);
    return 0;
}

bool FactsOf(const File& f, OpenFileFacts& facts) {
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return false;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    facts.permissionBits = static_cast<int>(st.st_mode & 0777);
    facts.owner = st.st_uid;
    facts.group = st.st_gid;
    facts.accessSeconds = st.st_atim.tv_sec;
    facts.accessNanos = st.st_atim.tv_nsec;
    facts.changeSeconds = st.st_mtim.tv_sec;
    facts.changeNanos = st.st_mtim.tv_nsec;
    facts.bytes = static_cast<uint64_t>(st.st_size);
    return true;
}

bool NameLeadsTo(std::string_view path, const File& f) {
    struct stat named {}, open {};
    std::string name = std::string(path);
    return f.fd >= 0 && ::stat(name.c_str(), &named) == 0 && ::fstat(f.fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void TakeOwner(File& f, const OpenFileFacts& facts) {
    if (f.fd < 0) return;
    // Mostly it has them already; a change is journaled.
    struct stat st {};
    if (::fstat(f.fd, &st) == 0 && st.st_uid == facts.owner && st.st_gid == facts.group) return;
    if (::fchown(f.fd, facts.owner, facts.group) == 0) return;
    // Not root: the group alone may still be one of ours.
    if (::fchown(f.fd, static_cast<uid_t>(-1), facts.group) != 0) {
        // the result keeps the owner it has
    }
}

void SetPrivateCreation(bool on) { S().privateCreation = on; }
bool PrivateCreation() { return S().privateCreation; }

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
