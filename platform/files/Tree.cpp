#include "platform/files/Tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform::files {
namespace {

struct Walk {
    bool oneFileSystem;
    dev_t device;
    const std::function<void(const std::string&, TreeEntry, int)>& visit;

    // dirFd is the open folder that path names; it is closed here.
    void Folder(int dirFd, const std::string& path) {
        DIR* d = ::fdopendir(dirFd);
        if (!d) {
            const int e = errno;
            ::close(dirFd);
            return visit(path, TreeEntry::Unreadable, e);
        }
        // With the kind the folder tells (where its file system does), a
        // regular file, a link or a special file needs no look of its own.
        struct Name {
            std::string name;
            unsigned char type;
            bool operator<(const Name& o) const { return name < o.name; }
        };
        std::vector<Name> names;
        errno = 0;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back({std::move(n), e->d_type});
        }
        if (errno != 0) visit(path, TreeEntry::Unreadable, errno);
        std::sort(names.begin(), names.end());
        const std::string prefix = path.ends_with('/') ? path : path + "/";
        for (const auto& [n, type] : names) {
            const std::string child = prefix + n;
            switch (type) {
                case DT_REG:
                    visit(child, TreeEntry::Regular, 0);
                    continue;
                case DT_LNK:
                    visit(child, TreeEntry::Link, 0);
                    continue;
                case DT_FIFO:
                case DT_CHR:
                case DT_BLK:
                case DT_SOCK:
                    visit(child, TreeEntry::Other, 0);
                    continue;
                default:
                    break;
            }
            struct stat st {};
            if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) visit(child, TreeEntry::Unreadable, errno);
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                visit(child, TreeEntry::Regular, 0);
            } else if (S_ISLNK(st.st_mode)) {
                visit(child, TreeEntry::Link, 0);
            } else if (!S_ISDIR(st.st_mode)) {
                visit(child, TreeEntry::Other, 0);
            } else if (oneFileSystem && st.st_dev != device) {
                visit(child, TreeEntry::OtherDevice, 0);
            } else {
                int fd = ::openat(::dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0)
                    visit(child, TreeEntry::Unreadable, errno);
                else
                    Folder(fd, child);
            }
        }
        ::closedir(d);
    }
};

}  // namespace

void WalkTree(std::string_view root, bool oneFileSystem,
              const std::function<void(const std::string& path, TreeEntry entry, int errnoValue)>& visit) {
    const std::string path(root);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        return visit(path, TreeEntry::Unreadable, e);
    }
    Walk walk{oneFileSystem, st.st_dev, visit};
    walk.Folder(fd, path);
}

}  // namespace platform::files
