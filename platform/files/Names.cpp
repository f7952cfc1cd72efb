// What names stand for: kinds, modes, identity, and their parts.
#include "platform/files/Names.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/files/Internal.h"

namespace platform::files {

using namespace internal;

// Answers questions about a path from what the file system says at that moment, so an answer can
// be out of date once it is used. KindOf, Exists and IsRegularOrMissing use lstat and judge a
// final link itself; the other path lookups use stat and judge its target. Each copies the view
// into a string first, since the system calls need a terminating null.
NameKind KindOf(std::string_view path) {
    struct stat st {};
    std::string name = std::string(path);
    // Any failure counts as Missing, a directory that may not be searched included;
    // IsRegularOrMissing accepts ENOENT alone.
    if (::lstat(name.c_str(), &st) != 0) return NameKind::Missing;
    if (S_ISREG(st.st_mode)) return NameKind::Regular;
    if (S_ISDIR(st.st_mode)) return NameKind::Directory;
    return NameKind::Other;
}

int PermissionBits(std::string_view path) {
    struct stat st {};
    std::string name = std::string(path);
    if (::stat(name.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

int PermissionBits(const File& f) {
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

int DefaultPermissionBits() {
    // The mask can only be read by setting it, and it is process-wide, so it goes straight back. A
    // mask of 022 gives 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<int>(0666 & ~mask);
}

bool Exists(std::string_view path) {
    struct stat st {};
    std::string name = std::string(path);
    return ::lstat(name.c_str(), &st) == 0;
}

bool SameFile(std::string_view a, std::string_view b) {
    struct stat sa {}, sb {};
    std::string na = std::string(a), nb = std::string(b);
    // A dangling link fails stat, so it does not match even itself.
    if (::stat(na.c_str(), &sa) != 0 || ::stat(nb.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsRegularFile(std::string_view path) {
    struct stat st {};
    std::string name = std::string(path);
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(std::string_view path) {
    struct stat st {};
    std::string name = std::string(path);
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirectoryPart(std::string_view path) {
    std::string dir;
    return DirectoryOf(path, dir) ? dir : std::string(".");
}

std::string NamePart(std::string_view path) {
    size_t slash = path.rfind('/');
    // "a/b" gives "b", and "a/" gives an empty name, which CreateResult refuses.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsRegularOrMissing(std::string_view path) {
    struct stat st {};
    std::string name = std::string(path);
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

}  // namespace platform::files
