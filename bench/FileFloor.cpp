// What the file system itself costs for many small files, as a floor to
// set bvl's times against: the same system calls bvl cannot do without,
// on as many threads as there are cores, and nothing else.
//   file_floor copy DIR SUFFIX   every regular file of DIR (none already
//                                ending in SUFFIX) read and written anew
//                                beside it as NAME SUFFIX, as bvl makes its
//                                results: an unnamed file, linked when whole
//   file_floor read DIR          every regular file of DIR read
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "file_floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::vector<std::string> Listing(const char* dir, const std::string& suffix) {
    DIR* d = ::opendir(dir);
    if (!d) Die(dir);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (e->d_type == DT_REG && !(suffix.size() && n.ends_with(suffix))) names.push_back(std::move(n));
    }
    ::closedir(d);
    return names;
}

// The whole file into buffer; its length.
size_t ReadWhole(int dir, const std::string& name, std::vector<char>& buffer) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) Die(name);
    buffer.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data() + got, buffer.size() - got)) > 0;) got += static_cast<size_t>(n);
    ::close(fd);
    return got;
}

void Copy(int dir, const std::string& name, const std::string& suffix, std::vector<char>& buffer) {
    const size_t bytes = ReadWhole(dir, name, buffer);
    const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) Die("O_TMPFILE");
    if (::write(fd, buffer.data(), bytes) != static_cast<ssize_t>(bytes)) Die(name);
    const std::string target = name + suffix;
    if (::linkat(fd, "", dir, target.c_str(), AT_EMPTY_PATH) != 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), dir, target.c_str(), AT_SYMLINK_FOLLOW) != 0) Die(target);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const bool copy = argc == 4 && std::strcmp(argv[1], "copy") == 0;
    if (!copy && !(argc == 3 && std::strcmp(argv[1], "read") == 0)) {
        std::fprintf(stderr, "usage: file_floor copy DIR SUFFIX | file_floor read DIR\n");
        return 2;
    }
    const std::string suffix = copy ? argv[3] : "";
    const int dir = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) Die(argv[2]);
    const std::vector<std::string> names = Listing(argv[2], suffix);
    std::atomic<size_t> next{0};
    auto work = [&] {
        std::vector<char> buffer;
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < names.size();) {
            if (copy)
                Copy(dir, names[i], suffix, buffer);
            else
                ReadWhole(dir, names[i], buffer);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < Cores(); ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    return 0;
}
