/*
 * Walks a folder tree depth first and reports what it finds to a callback, failures included, so
 * that one unreadable folder does not end the walk. WalkTree opens the root and notes its device;
 * Walk::Folder then lists a folder completely, sorts the names and calls itself for each
 * subfolder. Each level keeps its folder open until its subfolders are done, because they are
 * opened relative to it, so the descriptors in use grow with the depth.
 */
#include "platform/files/Tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::files {
namespace {

struct Walk {
    bool oneFileSystem;
    dev_t device;
    const std::function<void(const std::string&, TreeEntry, int)>& visit;

    // dirFd is the open folder that path names; it is closed here.
    void Folder(int dirFd, const std::string& path) {
        // On success the stream owns dirFd and closedir closes it; on failure it is still ours to
        // close, with errno saved first because close may change it.
        DIR* d = ::fdopendir(dirFd);
        if (!d) {
            const int e = errno;
            ::close(dirFd);
            return visit(path, TreeEntry::Unreadable, e);
        }
        // With the kind the folder tells (where its file system does), a
        // regular file, a link or a special file needs no look of its own.
        // The names go into one buffer and are sorted as places in it: a
        // folder of many files costs no string of its own per name.  Their
        // first eight bytes as a number settle most comparisons.
        struct Name {
            uint64_t key;
            uint32_t at, length;
            unsigned char type;
        };
        std::string text;
        std::vector<Name> names;
        // readdir returns null at the end and on an error alike; only errno tells them apart.
        // After an error the names read so far are still visited.
        errno = 0;
        while (dirent* e = ::readdir(d)) {
            const std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            uint64_t key = 0;
            // The first byte goes highest and short names are padded with zeros, so comparing
            // numbers gives byte order: "ab" becomes 0x6162000000000000 and sorts before "abc",
            // 0x6162630000000000.
            for (size_t i = 0; i < 8; ++i)
                key = key << 8 | (i < n.size() ? static_cast<unsigned char>(n[i]) : 0u);
            names.push_back({key, static_cast<uint32_t>(text.size()), static_cast<uint32_t>(n.size()), e->d_type});
            text += n;
        }
        if (errno != 0) visit(path, TreeEntry::Unreadable, errno);
        auto nameOf = [&text](const Name& n) { return std::string_view(text).substr(n.at, n.length); };
        std::sort(names.begin(), names.end(), [&](const Name& a, const Name& b) {
            return a.key != b.key ? a.key < b.key : nameOf(a) < nameOf(b);
        });
        const std::string prefix = path.ends_with('/') ? path : path + "/";
        std::string child = prefix;
        for (const Name& entry : names) {
            const std::string_view n = nameOf(entry);
            // One string serves all entries, cut back to the prefix each time; a visitor that
            // wants to keep the path must copy it.
            child.resize(prefix.size());
            child += n;
            switch (entry.type) {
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
                // Folders and entries of unknown type come here: a folder's device is needed, and
                // an unknown type has to be looked up.
                default:
                    break;
            }
            // The names lie in text without terminators between them, so the system calls need a
            // copy of their own.
            const std::string own(n);
            struct stat st {};
            if (::fstatat(::dirfd(d), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // An entry deleted since the listing is passed over in silence.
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
                int fd = ::openat(::dirfd(d), own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    // Without O_NOFOLLOW, unlike the folders below: a root that is itself a link to a folder is
    // walked.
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
