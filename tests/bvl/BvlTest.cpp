// bvl as a user runs it: the real binary on real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "app/JobNames.h"
#include "passes/Passes.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string err;
};

struct Options {
    std::string password = "geheim";
    bool passwordOnFd = true;
    rlim_t fileSizeLimit = 0;       // 0: none
    bool asNobody = false;          // root reads everything; nobody does not
    std::string interruptWhenFile;  // send SIGINT once a file matching this prefix exists
};

class Bvl : public ::testing::Test {
protected:
    void SetUp() override {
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
    bool Has(const std::string& name) const { return fs::exists(P(name)); }
    // Temporary files of bvl left in the directory.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(".bvl-", 0) == 0) out.push_back(e.path().filename());
        return out;
    }
    static std::string Random(size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        std::string s(n, 0);
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    }

    Outcome Run(std::vector<std::string> args, const Options& o = {}) {
        if (o.passwordOnFd) {
            args.insert(args.begin() + 1, {"--password-fd", "3"});
        }
        int err[2], pw[2];
        EXPECT_EQ(::pipe(err), 0);
        EXPECT_EQ(::pipe(pw), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(err[0]);
            ::close(pw[1]);
            ::dup2(err[1], 2);
            ::dup2(pw[0], 3);
            int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
            ::setsid();  // no controlling terminal: a prompt cannot hang the test
            if (::chdir(dir.c_str()) != 0) ::_exit(99);
            if (o.fileSizeLimit) {
                ::signal(SIGXFSZ, SIG_IGN);
                struct rlimit rl {o.fileSizeLimit, o.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &rl);
            }
            if (o.asNobody && ::geteuid() == 0) {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(98);
            }
            std::vector<char*> argv{const_cast<char*>(BVL_PATH)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(BVL_PATH, argv.data());
            ::_exit(97);
        }
        ::close(err[1]);
        ::close(pw[0]);
        std::string line = o.password + "\n";
        if (::write(pw[1], line.data(), line.size()) < 0) ADD_FAILURE() << "password pipe";
        ::close(pw[1]);
        if (!o.interruptWhenFile.empty()) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            bool seen = false;
            while (!seen && std::chrono::steady_clock::now() < until) {
                for (const auto& e : fs::directory_iterator(dir))
                    if (e.path().filename().string().rfind(o.interruptWhenFile, 0) == 0 && fs::file_size(e.path()) > 0)
                        seen = true;
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(seen);
            ::kill(pid, SIGINT);
        }
        Outcome out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err[0], buf, sizeof buf)) > 0) out.err.append(buf, static_cast<size_t>(n));
        ::close(err[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        out.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return out;
    }

    std::string dir;
};

TEST_F(Bvl, RoundTripWithProposedNamesAndTheSameBytesAsThePasses) {
    std::string data = Random(70000, 1);
    Put("brief.txt", data);
    Outcome e = Run({"encrypt", "brief.txt"});
    ASSERT_EQ(e.code, 0) << e.err;
    ASSERT_TRUE(Has("brief.tx!"));
    EXPECT_EQ(fs::status(P("brief.tx!")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The same file as the three passes give in the interactive program.
    int16_t r = 0;
    using passes::ProgressMode;
    passes::BitTextEncodePass(P("brief.txt"), P("ref"), ProgressMode::Text, r);
    passes::LzwCompressPass(P("ref"), P("ref.tmp"), ProgressMode::Text, r);
    passes::ShiftEncodePass(P("ref.tmp"), P("ref"), app::KeySum("geheim"), ProgressMode::Text, r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Get("brief.tx!"), Get("ref"));

    fs::rename(P("brief.txt"), P("original"));
    Outcome d = Run({"decrypt", "brief.tx!"});  // proposes brief.txt again
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(Get("brief.txt"), data);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Bvl, PasswordFileAndEmptyPassword) {
    Put("data", "Hallo");
    Put("pw", "geheim\r\n");
    Options file;
    file.passwordOnFd = false;
    ASSERT_EQ(Run({"encrypt", "--password-file", "pw", "data", "data.enc"}, file).code, 0);
    Options empty;
    empty.password = "";
    ASSERT_EQ(Run({"encrypt", "data", "data.empty"}, empty).code, 0);
    EXPECT_NE(Get("data.enc"), Get("data.empty"));
    ASSERT_EQ(Run({"decrypt", "data.enc", "back"}).code, 0);
    EXPECT_EQ(Get("back"), "Hallo");
}

TEST_F(Bvl, WrongPasswordLeavesNothing) {
    Put("data", Random(5000, 2));
    ASSERT_EQ(Run({"encrypt", "data", "enc"}).code, 0);
    Put("old", "keep me");
    Options wrong;
    wrong.password = "geheil";  // key sum one less: the first byte becomes 2Bh
    Outcome o = Run({"decrypt", "-f", "enc", "old"}, wrong);
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("Das Passwort ist möglicherweise nicht korrekt!"), std::string::npos) << o.err;
    EXPECT_EQ(Get("old"), "keep me");
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Bvl, RefusalsBeforeAnythingIsWritten) {
    Put("data", "abc");
    ASSERT_EQ(::link(P("data").c_str(), P("hardlink").c_str()), 0);
    Put("taken", "mine");
    Put("empty", "");
    const struct {
        std::vector<std::string> args;
        std::string password;
        int code;
        std::string message;
    } cases[] = {
        {{"encrypt", "data", "hardlink"}, "geheim", 3, "dieselbe Datei"},
        {{"encrypt", "-f", "data", "hardlink"}, "geheim", 3, "dieselbe Datei"},
        {{"encrypt", "data", "taken"}, "geheim", 3, "existiert bereits"},
        {{"encrypt", "missing", "x"}, "geheim", 3, "Datei nicht gefunden!"},
        {{"encrypt", "empty", "x"}, "geheim", 3, "leer"},
        {{"decrypt", "empty", "x"}, "geheim", 3, "leer"},
        {{"encrypt", "data", "x"}, "12345678901234567", 3, "länger als 16"},
        {{"encrypt", "data", "x"}, "gr\xC3\xBC\xC3\x9F" "e", 3, "außerhalb"},
        {{"encrypt", "data", "x", "y"}, "geheim", 1, "höchstens ein ZIEL"},
        {{"shred", "data"}, "geheim", 1, "Unbekannter Befehl"},
        {{"encrypt", "--password", "geheim", "data"}, "geheim", 1, "Unbekannte Option"},
    };
    for (const auto& c : cases) {
        Options o;
        o.password = c.password;
        Outcome out = Run(c.args, o);
        EXPECT_EQ(out.code, c.code) << c.args[1] << " " << out.err;
        EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
        EXPECT_FALSE(Has("x"));
        EXPECT_EQ(Get("data"), "abc");
        EXPECT_EQ(Get("taken"), "mine");
        EXPECT_TRUE(Leftovers().empty());
    }
    Options o;
    ASSERT_EQ(Run({"encrypt", "-f", "data", "taken"}, o).code, 0);
    EXPECT_NE(Get("taken"), "mine");
}

TEST_F(Bvl, UnreadableSource) {
    Put("secret", "abc");
    ::chmod(P("secret").c_str(), 0);
    Options o;
    o.asNobody = true;
    Outcome out = Run({"encrypt", "secret", "x"}, o);
    EXPECT_EQ(out.code, 3);
    EXPECT_NE(out.err.find("Zugriff auf Datei verweigert!"), std::string::npos) << out.err;
    EXPECT_FALSE(Has("x"));
}

TEST_F(Bvl, FullDiskKeepsTheOldTarget) {
    Put("data", Random(100000, 3));  // its bit-text alone is 800000 bytes
    Put("target", "the old target");
    Options o;
    o.fileSizeLimit = 300000;
    Outcome out = Run({"encrypt", "-f", "data", "target"}, o);
    EXPECT_EQ(out.code, 3);
    EXPECT_NE(out.err.find("Schreibfehler auf Diskette/Platte!"), std::string::npos) << out.err;
    EXPECT_EQ(Get("target"), "the old target");
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Bvl, InterruptWipesTheTemporaryFiles) {
    Put("big", Random(24 << 20, 4));
    Put("target", "untouched");
    Options o;
    o.interruptWhenFile = ".bvl-";
    Outcome out = Run({"encrypt", "-f", "big", "target"}, o);
    EXPECT_EQ(out.code, 3) << out.err;
    EXPECT_NE(out.err.find("abgebrochen"), std::string::npos) << out.err;
    EXPECT_EQ(Get("target"), "untouched");
    EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
