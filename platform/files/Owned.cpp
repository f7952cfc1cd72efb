// Files owned for a whole run: an open file description lock, which dies
// with the last descriptor of the description, that is with the process.
#include "platform/files/Owned.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/Internal.h"

namespace platform::files {

using namespace internal;

namespace {

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// 0, or -1 with errno EAGAIN when someone else holds it.
int LockWithoutWaiting(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EACCES) errno = EAGAIN;
    if (errno != EINVAL) return -1;
    // A kernel without description locks: flock's are per description too.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EWOULDBLOCK) errno = EAGAIN;
    return -1;
}

Ownership Answer(OwnedFile& f, int fd, Ownership answer) {
    ::close(fd);
    f.fd = -1;
    return answer;
}

}  // namespace

OwnedFile::~OwnedFile() {
    if (fd >= 0) ::close(fd);
}

Ownership TakeOwnership(OwnedFile& f, std::string_view path, int& error) {
    Release(f, false);
    error = 0;
    f.path.assign(path);
    // A name removed or replaced between the open and the lock is tried
    // again: what is locked must be what the name stands for.
    for (int attempt = 0; attempt < 20; ++attempt) {
        struct stat named {};
        if (::lstat(f.path.c_str(), &named) == 0) {
            if (!S_ISREG(named.st_mode)) return Ownership::NotRegular;
            if (named.st_nlink > 1) return Ownership::Linked;
        }
        // Not blocking, so that a FIFO cannot hold the open up.
        int fd = ::open(f.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == ELOOP || errno == EISDIR || errno == ENXIO) return Ownership::NotRegular;
            error = DosError(errno, path);
            return Ownership::Unavailable;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = DosError(errno, path);
            return Answer(f, fd, Ownership::Unavailable);
        }
        if (!S_ISREG(st.st_mode)) return Answer(f, fd, Ownership::NotRegular);
        if (st.st_nlink > 1) return Answer(f, fd, Ownership::Linked);
        if (LockWithoutWaiting(fd) != 0) {
            if (errno == EAGAIN) return Answer(f, fd, Ownership::Busy);
            error = DosError(errno, path);
            return Answer(f, fd, Ownership::Unavailable);
        }
        if (::lstat(f.path.c_str(), &named) != 0 || !SameInode(named, st)) {
            ::close(fd);
            continue;
        }
        // Ours from here on: another user's file is not made ours.
        if (st.st_uid != ::geteuid() && ::geteuid() != 0) {
            error = kAccessDenied;
            return Answer(f, fd, Ownership::Unavailable);
        }
        if ((st.st_mode & 077) && SetMode(fd, 0600) != 0 && !ModesNotHeld(errno, st)) {
            error = DosError(errno, path);
            return Answer(f, fd, Ownership::Unavailable);
        }
        if (st.st_size > 0) WipeOpenFile(fd);
        f.fd = fd;
        return Ownership::Owned;
    }
    error = kAccessDenied;
    return Ownership::Unavailable;
}

bool Owns(const OwnedFile& f) { return f.fd >= 0; }

std::string ReopenName(const OwnedFile& f) {
    return f.fd < 0 ? std::string() : DescriptorName(f.fd);
}

void Release(OwnedFile& f, bool remove) {
    if (f.fd < 0) return;
    struct stat held {}, named {};
    if (remove && ::fstat(f.fd, &held) == 0 && ::lstat(f.path.c_str(), &named) == 0 && SameInode(held, named))
        ::unlink(f.path.c_str());
    ::close(f.fd);
    f.fd = -1;
}

}  // namespace platform::files
