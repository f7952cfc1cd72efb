// Results written privately beside their target and put in place whole.
#include "platform/files/Results.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "platform/files/Cleanup.h"
#include "platform/files/Internal.h"
#include "platform/files/Names.h"

namespace platform::files {

using namespace internal;

namespace {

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

}  // namespace

int Rename(std::string_view from, std::string_view to, bool replace) {
    std::string f = std::string(from), t = std::string(to);
    const int moved = replace ? ::rename(f.c_str(), t.c_str()) : RenameNoReplace(f, t);
    return moved == 0 ? 0 : DosError(errno, to);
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

}  // namespace platform::files
