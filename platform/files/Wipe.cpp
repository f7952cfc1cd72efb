// Overwriting secrets in memory and on disk.
#include "platform/files/Wipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/Internal.h"

namespace platform::files {

void WipeMemory(void* p, size_t bytes) { ::explicit_bzero(p, bytes); }

void WipeString(std::string& s, size_t keep) {
    keep = std::min(keep, s.size());
    // Growing to the capacity does not reallocate, and brings the bytes past the old end within
    // reach of the wipe.
    s.resize(s.capacity());
    WipeMemory(s.data() + keep, s.size() - keep);
    s.resize(keep);
}

namespace internal {

void WipeOpenFile(int fd) {
    static char zeros[65536];
    if (zeros[0] != '0') std::memset(zeros, '0', sizeof zeros);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    off_t left = st.st_size;
    off_t at = 0;
    // A short write goes on where it stopped: 100000 bytes take at least two rounds, 65536 and
    // 34464.
    while (left > 0) {
        size_t n = left < static_cast<off_t>(sizeof zeros) ? static_cast<size_t>(left) : sizeof zeros;
        ssize_t w = ::pwrite(fd, zeros, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        left -= w;
        at += w;
    }
    ::fdatasync(fd);
    // Truncated only after the sync, while the overwritten blocks still belong to the file.
    if (::ftruncate(fd, 0) != 0) {
        // the caller deletes it all the same
    }
}

}  // namespace internal

void WipeAndErase(const char* path) {
    // No O_TRUNC, which would release the old blocks before they are overwritten. A symbolic link
    // fails to open, so its target is untouched and only the link is removed.
    int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        internal::WipeOpenFile(fd);
        ::close(fd);
    }
    ::unlink(path);
}

}  // namespace platform::files
