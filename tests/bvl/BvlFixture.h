// The real bvl binary run in a scratch folder, as a user runs it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <thread>

#include "app/JobNames.h"
#include "passes/Passes.h"

namespace bvltest {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;  // exit code, or 128 + the signal that ended it
    std::string err, out;
};

struct Options {
    std::string password = "geheim";
    bool passwordOnFd = true;
    rlim_t fileSizeLimit = 0;       // 0: none
    bool asNobody = false;          // root reads everything; nobody does not
    std::string binary = BVL_PATH;
    std::optional<std::string> input;    // standard input (else /dev/null)
    std::function<void(pid_t)> midway;   // once half the input is taken
    bool stdoutReaderGone = false;       // standard output a pipe nobody reads
    // The test build, held still (SIGSTOP) at this moment; then whenPaused
    // runs and the process goes on.
    std::string pauseAt;
    std::function<void(pid_t)> whenPaused;
    int passwordFd = -1;  // instead of the pipe on 3: this descriptor as 3
};

inline std::string Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, 0);
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

inline std::string ThreePassEncryption(const std::string& dir, const std::string& source, uint16_t key) {
    int16_t r = 0;
    using passes::ProgressMode;
    passes::BitTextEncodePass(source, dir + "/ref", ProgressMode::Text, r);
    passes::LzwCompressPass(dir + "/ref", dir + "/ref.tmp", ProgressMode::Text, r);
    passes::ShiftEncodePass(dir + "/ref.tmp", dir + "/ref", key, ProgressMode::Text, r);
    EXPECT_EQ(r, 0);
    std::ifstream in(dir + "/ref", std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(dir + "/ref");
    fs::remove(dir + "/ref.tmp");
    return s;
}

class Bvl : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/brevalor-bvl-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ::chmod(dir.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string P(const std::string& name) const { return dir + "/" + name; }
    void Put(const std::string& name, const std::string& bytes) const {
        std::ofstream(P(name), std::ios::binary) << bytes;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(P(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Has(const std::string& name) const { return fs::exists(fs::symlink_status(P(name))); }
    // Every name in the directory but the ones given.
    std::vector<std::string> Others(std::initializer_list<std::string> known) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename();
            if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
        }
        return out;
    }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(".bvl-", 0) == 0) out.push_back(e.path().filename());
        return out;
    }

    Outcome Run(std::vector<std::string> args, const Options& o = {}) {
        if (o.passwordOnFd) args.insert(args.begin() + 1, {"--password-fd", "3"});
        int err[2], out[2], in[2], pw[2];
        EXPECT_EQ(::pipe(err), 0);
        EXPECT_EQ(::pipe(out), 0);
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(pw), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(err[1], 2);
            ::dup2(out[1], 1);
            ::dup2(o.passwordFd >= 0 ? o.passwordFd : pw[0], 3);
            if (!o.pauseAt.empty()) ::setenv("BVL_PAUSE_AT", o.pauseAt.c_str(), 1);
            if (o.input) {
                ::dup2(in[0], 0);
            } else {
                int devnull = ::open("/dev/null", O_RDONLY);
                ::dup2(devnull, 0);
            }
            for (int fd = 4; fd < 64; ++fd) ::close(fd);
            ::signal(SIGPIPE, SIG_DFL);
            ::setsid();  // no controlling terminal: a prompt cannot hang the test
            if (::chdir(dir.c_str()) != 0) ::_exit(99);
            if (o.fileSizeLimit) {
                struct rlimit rl {o.fileSizeLimit, o.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &rl);
            }
            if (o.asNobody && ::geteuid() == 0) {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(98);
            }
            const std::string binary = o.pauseAt.empty() || o.binary != BVL_PATH ? o.binary : BVL_PAUSED_PATH;
            std::vector<char*> argv{const_cast<char*>(binary.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(97);
        }
        for (int fd : {err[1], out[1], in[0], pw[0]}) ::close(fd);
        // The password pipe is the child's only where no descriptor of the
        // test's own takes its place: else nobody may be left to read it.
        std::string line = o.password + "\n";
        if (o.passwordFd < 0 && ::write(pw[1], line.data(), line.size()) < 0) ADD_FAILURE() << "password pipe";
        ::close(pw[1]);
        if (o.stdoutReaderGone) {
            ::close(out[0]);
            out[0] = -1;
        }
        if (!o.input) {
            ::close(in[1]);
            in[1] = -1;
        }
        Outcome result;
        size_t written = 0;
        bool midwayDone = !o.midway;
        int status = 0;
        bool reaped = false;
        while (err[0] >= 0 || out[0] >= 0) {
            pollfd fds[3] = {{err[0], POLLIN, 0}, {out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
            if (::poll(fds, 3, o.pauseAt.empty() ? -1 : 20) < 0) break;
            if (!o.pauseAt.empty() && !reaped) {
                int st = 0;
                if (::waitpid(pid, &st, WNOHANG | WUNTRACED) == pid) {
                    if (WIFSTOPPED(st)) {
                        if (o.whenPaused) o.whenPaused(pid);
                        ::kill(pid, SIGCONT);
                    } else {
                        status = st;
                        reaped = true;
                    }
                }
            }
            char buf[65536];
            for (int k = 0; k < 2; ++k) {
                if (fds[k].fd < 0 || !fds[k].revents) continue;
                ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
                if (n > 0) {
                    (k == 0 ? result.err : result.out).append(buf, static_cast<size_t>(n));
                } else {
                    ::close(fds[k].fd);
                    (k == 0 ? err[0] : out[0]) = -1;
                }
            }
            if (in[1] >= 0 && fds[2].revents) {
                const std::string& data = *o.input;
                size_t chunk = std::min<size_t>(65536, data.size() - written);
                if (!midwayDone) chunk = std::min(chunk, data.size() / 2 - std::min(written, data.size() / 2));
                ssize_t n = chunk ? ::write(in[1], data.data() + written, chunk) : 0;
                if (n > 0) written += static_cast<size_t>(n);
                if (!midwayDone && written >= data.size() / 2) {
                    o.midway(pid);
                    midwayDone = true;
                }
                if (n < 0 || written == data.size()) {
                    ::close(in[1]);
                    in[1] = -1;
                }
            }
        }
        if (in[1] >= 0) ::close(in[1]);
        if (!reaped) ::waitpid(pid, &status, 0);
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

    // What encryption with this password makes of data, from the file passes.
    std::string Enc(const std::string& data, const std::string& password = "geheim") {
        fs::create_directory(P(".ref"));
        std::ofstream(P(".ref/plain"), std::ios::binary) << data;
        std::string e = ThreePassEncryption(P(".ref"), P(".ref/plain"), app::KeySum(password));
        fs::remove_all(P(".ref"));
        return e;
    }
    // A copy of the binary that the user nobody can run, or empty.
    std::string CopyForNobody(const std::string& binary) {
        const std::string bin = dir + "/bin";
        fs::create_directory(bin);
        std::error_code ec;
        fs::copy_file(binary, bin + "/bvl", fs::copy_options::overwrite_existing, ec);
        if (ec) return {};
        ::chmod(bin.c_str(), 0755);
        ::chmod((bin + "/bvl").c_str(), 0755);
        return bin + "/bvl";
    }

    std::string dir;
};



}  // namespace bvltest
