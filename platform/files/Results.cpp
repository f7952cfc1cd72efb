// Results written privately beside their target and put in place whole.
#include "platform/files/Results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>
#include <string>

#include "platform/files/Cleanup.h"
#include "platform/files/Internal.h"
#include "platform/files/Names.h"

namespace platform::files {

using namespace internal;

namespace {

void (*g_publishHook)() = nullptr;

void BeforePlacing() {
    if (g_publishHook) g_publishHook();
}

constexpr size_t kHexDigits = 32;

// A name in dir that nobody has: "." stem "-" and 32 hex digits.
std::string PrivateName(const std::string& dir, std::string_view stem) {
    static const char kHex[] = "0123456789abcdef";
    static std::random_device random;
    std::string name = dir + "/." + std::string(stem) + "-";
    for (size_t i = 0; i < kHexDigits / 8; ++i) {
        uint32_t r = random();
        for (int k = 0; k < 4; ++k, r >>= 8) name += {kHex[(r >> 4) & 15], kHex[r & 15]};
    }
    return name;
}

// Gives an unnamed file a name in dir; a new name only (fails if taken).
int LinkUnnamed(int fd, int dir, const std::string& entry) {
    if (::linkat(fd, "", dir, entry.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    return ::linkat(AT_FDCWD, DescriptorName(fd).c_str(), dir, entry.c_str(), AT_SYMLINK_FOLLOW);
}

// Renames within dir without replacing: EEXIST when the name is taken.
int RenameNoReplace(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link fails just as well when
    // the name is taken.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return -1;
    ::unlinkat(dir, from.c_str(), 0);
    return 0;
}

void SyncDirectory(int dir) {
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A directory to make names in, held however its path changes; O_PATH, so
// that one we may write in but not list will do.
int OpenDirectory(const std::string& dir) { return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

void CloseDirectory(ResultFile& r) {
    if (r.directory >= 0) ::close(r.directory);
    r.directory = -1;
}

// A new private file in dirFd, whose path is dir, registered for clean-up
// before it exists, so that no signal can come between the file and its
// clean-up; the random name keeps it ours.  0 with its name, handle and
// descriptor, or the DOS error number with errno telling why.
int CreatePrivateIn(int dirFd, const std::string& dir, std::string_view stem, CleanupKind kind, std::string& path,
                    int& cleanup, int& fd) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::string name = PrivateName(dir, stem);
        cleanup = RegisterCleanup(name, kind);
        if (cleanup < 0) {
            errno = EMFILE;
            return kTooManyOpenFiles;
        }
        fd = ::openat(dirFd, NamePart(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = std::move(name);
            return 0;
        }
        const int error = errno;
        ForgetCleanup(cleanup);
        cleanup = -1;
        if (error != EEXIST) {
            const int dos = DosError(error, name);
            errno = error;
            return dos;
        }
    }
    errno = EEXIST;
    return kAccessDenied;
}

}  // namespace

ResultFile::~ResultFile() { CloseDirectory(*this); }

void SetPublishHook(void (*hook)()) { g_publishHook = hook; }

int Rename(std::string_view from, std::string_view to, bool replace) {
    std::string f = std::string(from), t = std::string(to);
    const int moved = replace ? ::rename(f.c_str(), t.c_str()) : RenameNoReplace(AT_FDCWD, f, t);
    return moved == 0 ? 0 : DosError(errno, to);
}

void GiveTimes(ResultFile& r, const OpenFileFacts& facts) {
    r.keepTimes = true;
    r.times = facts;
}

int CreateResult(ResultFile& r, std::string_view target, CleanupKind kind, bool unnamed, std::string_view stem) {
    AbandonResult(r);
    r.target.assign(target);
    r.stem.assign(stem);
    r.reason = 0;
    const std::string dir = DirectoryPart(target), entry = NamePart(target);
    auto refuse = [&](int e) {
        r.reason = e;
        CloseDirectory(r);
        return DosError(e, target);
    };
    if (FaultDue(Operation::Create)) return refuse(errno);
    // Names the system cannot take are refused before any work is done,
    // not found out when the result is put in place.
    if (target.size() >= PATH_MAX || dir.size() + 3 + stem.size() + kHexDigits >= PATH_MAX)
        return refuse(ENAMETOOLONG);
    r.directory = OpenDirectory(dir);
    if (r.directory < 0) return refuse(errno);
    long nameMax = ::fpathconf(r.directory, _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    if (entry.size() > static_cast<size_t>(nameMax)) return refuse(ENAMETOOLONG);
    if (entry.empty()) return refuse(ENOENT);  // no file name: nothing to find or make
    if (unnamed) {
        int fd = ::openat(r.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) return Adopt(r.file, fd, target, 1, true, 0);
        // Only a file system without unnamed files falls back to a name.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return refuse(errno);
    }
    std::string name;
    int handle = -1, fd = -1;
    if (int e = CreatePrivateIn(r.directory, dir, stem, kind, name, handle, fd)) {
        r.reason = errno;
        CloseDirectory(r);
        return e;
    }
    r.name = name;
    r.cleanup = handle;
    r.kind = kind;
    return Adopt(r.file, fd, target, 1, true, 0);
}

Publish PublishResult(ResultFile& r, int mode, bool replace, bool synchronous, int& error) {
    error = 0;
    r.reason = 0;
    const bool open = IsOpen(r.file);
    Flush(r.file);
    const int dir = r.directory;
    const std::string entry = NamePart(r.target), privateEntry = NamePart(r.name);
    const int fd = open ? r.file.fd : ::openat(dir, privateEntry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    auto done = [&](Publish outcome) {
        if (!open && fd >= 0) ::close(fd);
        return outcome;
    };
    auto fail = [&](int e) {
        r.reason = e;
        error = DosError(e, r.target);
        return done(Publish::Failed);
    };
    if (fd < 0) return fail(dir < 0 ? EBADF : errno);
    if (r.keepTimes) {
        const struct timespec times[2] = {{r.times.accessSeconds, r.times.accessNanos},
                                          {r.times.changeSeconds, r.times.changeNanos}};
        ::futimens(fd, times);
    }
    if (synchronous && ::fsync(fd) != 0) return fail(errno);
    if (replace) {
        struct stat st {};
        if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(st.st_mode)) return done(Publish::TargetNotRegular);
        } else if (errno != ENOENT) {
            return fail(errno);
        }
    }
    if (r.name.empty()) {
        // Unnamed: a new name is one link; a replacement is a link under a
        // private name and one rename over the target.
        if (!replace) {
            BeforePlacing();
            if (LinkUnnamed(fd, dir, entry) != 0) return errno == EEXIST ? done(Publish::TargetTaken) : fail(errno);
        } else {
            std::string name;
            int handle = -1;
            for (int attempt = 0; attempt < 100 && handle < 0; ++attempt) {
                name = PrivateName(DirectoryPart(r.target), r.stem);
                handle = RegisterCleanup(name, CleanupKind::Remove);
                if (handle < 0) return fail(EMFILE);
                BeforePlacing();
                if (LinkUnnamed(fd, dir, NamePart(name)) != 0) {
                    const int e = errno;
                    ForgetCleanup(handle);
                    handle = -1;
                    if (e != EEXIST) return fail(e);
                }
            }
            if (handle < 0) return fail(EEXIST);
            const std::string linked = NamePart(name);
            BeforePlacing();
            if (::renameat(dir, linked.c_str(), dir, entry.c_str()) != 0) {
                const int e = errno;
                ::unlinkat(dir, linked.c_str(), 0);
                ForgetCleanup(handle);
                return fail(e);
            }
            ForgetCleanup(handle);
        }
    } else {
        BeforePlacing();
        const int moved = replace ? ::renameat(dir, privateEntry.c_str(), dir, entry.c_str())
                                  : RenameNoReplace(dir, privateEntry, entry);
        if (moved != 0) return errno == EEXIST ? done(Publish::TargetTaken) : fail(errno);
        ForgetCleanup(r.cleanup);
        r.cleanup = -1;
        r.name.clear();
    }
    // Private until it has its name; a file system without modes keeps
    // the result in place all the same.
    if (SetMode(fd, mode) == 0 && synchronous) ::fsync(fd);
    done(Publish::Done);
    Close(r.file);
    if (synchronous) SyncDirectory(dir);
    CloseDirectory(r);
    return Publish::Done;
}

void AbandonResult(ResultFile& r) {
    Discard(r.file);
    r.keepTimes = false;
    if (r.cleanup >= 0 && r.directory >= 0) {
        // Where the file is, whatever its directory is called by now.
        const std::string entry = NamePart(r.name);
        if (r.kind == CleanupKind::Wipe) {
            int fd = ::openat(r.directory, entry.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                WipeOpenFile(fd);
                ::close(fd);
            }
        }
        ::unlinkat(r.directory, entry.c_str(), 0);
        ForgetCleanup(r.cleanup);
    } else {
        CleanUpNow(r.cleanup);  // a name is registered as long as it is held
    }
    r.cleanup = -1;
    r.name.clear();
    CloseDirectory(r);
}

int CreateExclusive(std::string_view path) {
    if (FaultDue(Operation::Create)) return DosError(errno, path);
    std::string name = std::string(path);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return DosError(errno, path);
    ::close(fd);
    return 0;
}

int SyncToDisk(std::string_view path) {
    std::string name = std::string(path);
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return DosError(errno, path);
    int result = ::fsync(fd) == 0 ? 0 : kDiskWriteError;
    ::close(fd);
    return result;
}

int CreatePrivateBeside(std::string_view target, std::string_view stem, std::string& path, int& cleanup,
                        CleanupKind kind) {
    cleanup = -1;
    if (FaultDue(Operation::Create)) return DosError(errno, target);
    const std::string dir = DirectoryPart(target);
    const int dirFd = OpenDirectory(dir);
    if (dirFd < 0) return DosError(errno, target);
    int fd = -1;
    const int error = CreatePrivateIn(dirFd, dir, stem, kind, path, cleanup, fd);
    if (fd >= 0) ::close(fd);
    ::close(dirFd);
    return error;
}

}  // namespace platform::files
