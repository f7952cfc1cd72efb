// bvl as a user runs it: the real binary on real files.
#include "tests/bvl/BvlFixture.h"

namespace {

using namespace bvltest;

TEST_F(Bvl, RoundTripWithProposedNamesTheSameBytesAsThePassesAndTheSourcesMode) {
    std::string data = Random(70000, 1) + std::string(600000, '\0') + Random(5000, 2);
    Put("brief.txt", data);
    ::chmod(P("brief.txt").c_str(), 0640);
    Outcome e = Run({"encrypt", "brief.txt"});
    ASSERT_EQ(e.code, 0) << e.err;
    ASSERT_TRUE(Has("brief.tx!"));
    EXPECT_EQ(fs::status(P("brief.tx!")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Get("brief.tx!"), ThreePassEncryption(dir, P("brief.txt"), app::KeySum("geheim")));

    fs::rename(P("brief.txt"), P("original"));
    Outcome d = Run({"decrypt", "brief.tx!"});  // proposes brief.txt again
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(Get("brief.txt"), data);
    EXPECT_TRUE(Leftovers().empty());
}

// The file passes and the fused pass give the same files, through every
// way in and out.
TEST_F(Bvl, ThreePassesPipesAndSynchronousGiveTheSameFiles) {
    const std::string inputs[] = {"x", Random(3000, 3), Random(200000, 4) + std::string(100000, '\xFF')};
    for (const std::string& data : inputs) {
        Put("plain", data);
        ASSERT_EQ(Run({"encrypt", "-f", "plain", "-o", "fused"}).code, 0);
        ASSERT_EQ(Run({"encrypt", "-f", "--three-pass", "plain", "-o", "three"}).code, 0);
        EXPECT_EQ(Get("fused"), Get("three"));
        Options pipe;
        pipe.input = data;
        Outcome piped = Run({"encrypt", "-"}, pipe);
        ASSERT_EQ(piped.code, 0) << piped.err;
        EXPECT_EQ(piped.out, Get("fused"));
        ASSERT_EQ(Run({"encrypt", "-f", "--synchronous", "plain", "-o", "synced"}).code, 0);
        EXPECT_EQ(Get("synced"), Get("fused"));

        ASSERT_EQ(Run({"decrypt", "-f", "--three-pass", "fused", "-o", "back3"}).code, 0);
        EXPECT_EQ(Get("back3"), data);
        Options back;
        back.input = Get("fused");
        Outcome out = Run({"decrypt", "-"}, back);
        ASSERT_EQ(out.code, 0) << out.err;
        EXPECT_EQ(out.out, data);
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(Bvl, PasswordFromAFileAndTheEmptyPassword) {
    Put("data", "Hallo");
    Put("pw", "geheim\r\n");
    Options file;
    file.passwordOnFd = false;
    ASSERT_EQ(Run({"encrypt", "--password-file", "pw", "data", "-o", "data.enc"}, file).code, 0);
    ASSERT_EQ(Run({"decrypt", "data.enc", "-o", "back"}).code, 0);
    EXPECT_EQ(Get("back"), "Hallo");

    // A blank line is mostly an unset variable: refused unless asked for.
    Options empty;
    empty.password = "";
    Outcome refused = Run({"encrypt", "data", "-o", "data.empty"}, empty);
    EXPECT_EQ(refused.code, 3);
    EXPECT_NE(refused.err.find("--empty-password"), std::string::npos) << refused.err;
    EXPECT_FALSE(Has("data.empty"));
    ASSERT_EQ(Run({"encrypt", "--empty-password", "data", "-o", "data.empty"}, empty).code, 0);
    EXPECT_EQ(Get("data.empty"), ThreePassEncryption(dir, P("data"), app::KeySum("")));
    EXPECT_NE(Get("data.enc"), Get("data.empty"));
}

// Every wrong key and every kind of damage: exit 2, the target untouched.
TEST_F(Bvl, WrongPasswordOrDamagedFileIsDetectedNotWritten) {
    Put("data", Random(20000, 5) + std::string(300000, '\0'));
    ASSERT_EQ(Run({"encrypt", "data", "-o", "enc"}).code, 0);
    const std::string enc = Get("enc");
    std::string flipped = enc, truncated = enc.substr(0, enc.size() - 1), shortened = enc.substr(0, enc.size() - 2);
    flipped[enc.size() / 2] ^= 0x04;
    const struct {
        const char* name;
        std::string file;
        std::string password;
    } cases[] = {
        {"key sum one less", enc, "geheil"},
        {"other password", enc, "falsch"},
        {"empty password", enc, ""},
        {"one bit flipped", flipped, "geheim"},
        {"odd trailing byte", truncated, "geheim"},
        {"last code missing", shortened, "geheim"},
        {"garbage appended", enc + Random(100, 6), "geheim"},
    };
    for (const auto& c : cases) {
        for (bool threePass : {false, true}) {
            Put("bad", c.file);
            Put("old", "keep me");
            Options o;
            o.password = c.password;
            std::vector<std::string> args{"decrypt", "--empty-password", "-f", "bad", "-o", "old"};
            if (threePass) args.insert(args.begin() + 1, "--three-pass");
            Outcome out = Run(args, o);
            EXPECT_EQ(out.code, 2) << c.name << (threePass ? ", three passes" : "");
            EXPECT_NE(out.err.find("Falsches Passwort oder beschädigte Datei"), std::string::npos) << out.err;
            EXPECT_EQ(Get("old"), "keep me") << c.name;
            EXPECT_TRUE(Leftovers().empty()) << c.name;
        }
    }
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
        {{"encrypt", "data", "-o", "hardlink"}, "geheim", 3, "dieselbe Datei"},
        {{"encrypt", "-f", "data", "-o", "hardlink"}, "geheim", 3, "dieselbe Datei"},
        {{"encrypt", "data", "-o", "taken"}, "geheim", 3, "existiert bereits"},
        {{"encrypt", "missing", "-o", "x"}, "geheim", 3, "Datei nicht gefunden!"},
        {{"encrypt", "nodir/missing", "-o", "x"}, "geheim", 3, "Pfad nicht gefunden!"},
        {{"encrypt", "data", "-o", "nodir/x"}, "geheim", 3, "Pfad nicht gefunden!"},
        {{"encrypt", "empty", "-o", "x"}, "geheim", 3, "leer"},
        {{"decrypt", "empty", "-o", "x"}, "geheim", 3, "leer"},
        {{"encrypt", "data", "-o", "x"}, "12345678901234567", 3, "länger als 16"},
        {{"encrypt", "data", "-o", "x"}, "gr\xC3\xBC\xC3\x9F" "e", 3, "außerhalb"},
        {{"encrypt", "data", "taken", "-o", "x"}, "geheim", 1, "nur für eine einzige DATEI"},
        {{"shred", "data"}, "geheim", 1, "Unbekannter Befehl"},
        {{"encrypt", "--password", "geheim", "data"}, "geheim", 1, "Unbekannte Option"},
        {{"encrypt", "--three-pass", "-", "-o", "x"}, "geheim", 1, "--three-pass"},
    };
    for (const auto& c : cases) {
        Options o;
        o.password = c.password;
        Outcome out = Run(c.args, o);
        EXPECT_EQ(out.code, c.code) << c.args[1] << " " << out.err;
        EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
        EXPECT_EQ(out.err.find("No such"), std::string::npos) << out.err;
        EXPECT_FALSE(Has("x"));
        EXPECT_EQ(Get("data"), "abc");
        EXPECT_EQ(Get("taken"), "mine");
        EXPECT_TRUE(Leftovers().empty());
    }
    ASSERT_EQ(Run({"encrypt", "-f", "data", "-o", "taken"}).code, 0);
    EXPECT_NE(Get("taken"), "mine");
}

// Only a regular file is ever replaced, with -f or without.
TEST_F(Bvl, TargetsThatAreNoRegularFileAreRefused) {
    Put("data", "abc");
    Put("real", "the link's file");
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("real", P("link").c_str()), 0);
    fs::create_directory(P("folder"));
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", P("socket").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const struct {
        const char* name;
        fs::file_type type;
    } cases[] = {{"fifo", fs::file_type::fifo},
                 {"link", fs::file_type::symlink},
                 {"folder", fs::file_type::directory},
                 {"socket", fs::file_type::socket}};
    for (const auto& c : cases) {
        Outcome out = Run({"encrypt", "-f", "data", "-o", c.name});
        EXPECT_EQ(out.code, 3) << c.name;
        EXPECT_TRUE(out.err.find("keine gewöhnliche Datei") != std::string::npos ||
                    out.err.find("Verzeichnis") != std::string::npos)
            << out.err;
        EXPECT_EQ(fs::symlink_status(P(c.name)).type(), c.type) << c.name;
    }
    EXPECT_EQ(Get("real"), "the link's file");
    ::close(sock);
}

TEST_F(Bvl, UnreadableSource) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run bvl as another user";
    // The build tree may lie where nobody cannot enter: a copy of the binary
    // in a directory of its own.
    const std::string bin = dir + "/bin";
    fs::create_directory(bin);
    std::error_code ec;
    fs::copy_file(BVL_PATH, bin + "/bvl", ec);
    if (ec) GTEST_SKIP() << "cannot copy bvl: " << ec.message();
    ::chmod(bin.c_str(), 0755);
    ::chmod((bin + "/bvl").c_str(), 0755);
    Put("secret", "abc");
    ::chmod(P("secret").c_str(), 0);
    Options o;
    o.asNobody = true;
    o.binary = bin + "/bvl";
    Outcome out = Run({"encrypt", "secret", "-o", "x"}, o);
    if (out.code == 97) GTEST_SKIP() << "nobody cannot run " << o.binary;
    EXPECT_EQ(out.code, 3);
    EXPECT_NE(out.err.find("Zugriff auf Datei verweigert!"), std::string::npos) << out.err;
    EXPECT_FALSE(Has("x"));
}

// A file-size limit ends writing as a full disk does: exit 3 with the
// German message naming the file, the old target kept.
TEST_F(Bvl, FileSizeLimitIsAWriteErrorThatNamesTheFile) {
    Put("data", Random(100000, 3));  // about 145 000 bytes encrypted
    Put("target", "the old target");
    Options o;
    o.fileSizeLimit = 50000;
    for (bool threePass : {false, true}) {
        std::vector<std::string> args{"encrypt", "-f", "data", "-o", "target"};
        if (threePass) args.insert(args.begin() + 1, "--three-pass");
        Outcome out = Run(args, o);
        EXPECT_EQ(out.code, 3);
        EXPECT_NE(out.err.find("Schreibfehler auf Diskette/Platte!"), std::string::npos) << out.err;
        EXPECT_NE(out.err.find("Datei größer als erlaubt"), std::string::npos) << out.err;
        if (!threePass) {
            EXPECT_NE(out.err.find("target"), std::string::npos) << out.err;
        }
        EXPECT_EQ(Get("target"), "the old target");
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(Bvl, ClosedOutputPipeIsAWriteError) {
    Options o;
    o.input = Random(3 << 20, 7);
    o.stdoutReaderGone = true;
    Outcome out = Run({"encrypt", "-"}, o);
    EXPECT_EQ(out.code, 3);
    EXPECT_NE(out.err.find("Standardausgabe"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("Pipe"), std::string::npos) << out.err;
}

// Every signal that ends a program ends bvl with it, the clean-up run and
// the target untouched; the unfinished result never had a name.
TEST_F(Bvl, SignalsInTheMiddleLeaveNothing) {
    Put("target", "untouched");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGKILL}) {
        Options o;
        o.input = Random(6 << 20, 8);
        std::vector<std::string> seen;
        o.midway = [&](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            seen = Others({"target"});
            ::kill(pid, sig);
        };
        Outcome out = Run({"encrypt", "-f", "-", "-o", "target"}, o);
        EXPECT_EQ(out.code, 128 + sig) << strsignal(sig) << ": " << out.err;
        EXPECT_TRUE(seen.empty()) << strsignal(sig) << ": " << seen.front();
        if (sig != SIGKILL) {
            EXPECT_NE(out.err.find("bvl: Programm"), std::string::npos) << out.err;
        }
        EXPECT_EQ(Get("target"), "untouched") << strsignal(sig);
        EXPECT_TRUE(Others({"target"}).empty()) << strsignal(sig);
    }
}

TEST_F(Bvl, InterruptWipesTheNamedFilesOfTheThreePasses) {
    Put("big", Random(4 << 20, 4));
    Put("target", "untouched");
    Options o;
    pid_t child = 0;
    std::thread watcher;
    // The three passes name their files: interrupt once one has data.
    o.input = std::string();
    o.midway = [&](pid_t pid) { child = pid; };
    Outcome out;
    std::thread run([&] { out = Run({"encrypt", "-f", "--three-pass", "big", "-o", "target"}, o); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < until) {
        for (const auto& e : fs::directory_iterator(dir)) {
            std::error_code ec;
            if (e.path().filename().string().rfind(".bvl-", 0) == 0 && fs::file_size(e.path(), ec) > 0) seen = true;
        }
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(seen);
    while (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, SIGINT);
    run.join();
    EXPECT_EQ(out.code, 128 + SIGINT) << out.err;
    EXPECT_NE(out.err.find("abgebrochen"), std::string::npos) << out.err;
    EXPECT_EQ(Get("target"), "untouched");
    EXPECT_TRUE(Leftovers().empty());
}

// A signal at any moment, the hand-over to the target included: exit 0
// only with the whole new target, otherwise the old one, never a mix.
TEST_F(Bvl, SignalAtAnyMomentLeavesTheOldTargetOrTheWholeNewOne) {
    Put("data", Random(2 << 20, 9));
    ASSERT_EQ(Run({"encrypt", "data", "-o", "expected"}).code, 0);
    const std::string expected = Get("expected");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run({"encrypt", "-f", "data", "-o", "expected"}).code, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 rng(11);
    int ended = 0, finished = 0;
    for (int round = 0; round < 24; ++round) {
        Put("target", "old");
        Options o;
        o.input = std::string();  // only to get the pid early
        o.midway = [&](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span.count() + 1)));
            ::kill(pid, round % 2 ? SIGTERM : SIGINT);
        };
        Outcome out = Run({"encrypt", "-f", "data", "-o", "target"}, o);
        const std::string now = Get("target");
        if (out.code == 0) {
            ++finished;
            EXPECT_EQ(now, expected) << "round " << round;
        } else {
            ++ended;
            EXPECT_TRUE(now == "old" || now == expected) << "round " << round << ": " << now.size() << " bytes";
        }
        EXPECT_TRUE(Leftovers().empty()) << "round " << round;
    }
    EXPECT_GT(ended, 0);
}

// Ctrl+C at the password prompt gives the terminal its echo back.
TEST_F(Bvl, InterruptAtThePromptRestoresTheEcho) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    Put("data", "abc");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int tty = ::open(slave.c_str(), O_RDWR);  // the controlling terminal now
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(99);
        ::execl(BVL_PATH, BVL_PATH, "encrypt", "data", "-o", "x", nullptr);
        ::_exit(97);
    }
    std::string seen;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find("Passwort: ") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[256];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) seen.append(buf, static_cast<size_t>(n));
        }
    }
    ASSERT_NE(seen.find("Passwort: "), std::string::npos) << seen;
    int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios during{};
    ::tcgetattr(tty, &during);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    termios after{};
    ::tcgetattr(tty, &after);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_FALSE(Has("x"));
    ::close(tty);
    ::close(master);
}

}  // namespace
