/*
 * Checks how a description of the running system, a Probe, becomes the facts a DOS program would
 * read from its machine, and which colours and characters the terminal is trusted with. Nearly all
 * tests build a Probe by hand through one helper and change single fields, so their results don't
 * depend on the terminal or machine they run on. Two read the real system or files: one probes
 * this process and a forked child under an address-space limit, the other lays out control-group
 * files in a temporary directory.
 */
#include "platform/terminal/Environment.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace env = platform::terminal::environment;
using platform::terminal::renderer::Colours;

namespace {

// Baseline for the other tests: an interactive terminal on a plain Linux kernel with 500,000 bytes
// available. Fields not set here keep the defaults of Probe, so a test states only what it varies.
env::Probe Tty(const char* term, const char* colorTerm = "", bool noColor = false) {
    env::Probe p;
    p.interactive = true;
    p.term = term;
    p.colorTerm = colorTerm;
    p.noColor = noColor;
    p.osRelease = "6.1.0-18-amd64";
    p.programPath = "/opt/brevalor/brevalor";
    p.memoryAvailable = 500'000;
    return p;
}

TEST(Environment, ColourTerminalIsVgaInMode3) {
    platform::Facts f = env::Derive(Tty("xterm-256color"));
    EXPECT_EQ(f.biosVideoMode, 3);
    // The mask keeps bits 4 and 5 alone. A colour terminal has only the upper one set, 0x20; the
    // monochrome test expects both, 0x30.
    EXPECT_EQ(f.equipment & 0x30, 0x20);
    EXPECT_EQ(f.consoleMode, 3);
    EXPECT_EQ(f.displayCombinationAL, 0x1A);
    EXPECT_EQ(f.displayCombinationBL, 0x08);
    EXPECT_TRUE(f.egaBios);
    EXPECT_EQ(f.fontHeight, 16);
    // 6 and 1 match the first two numbers of the release "6.1.0-18-amd64" set in Tty.
    EXPECT_EQ(f.dosMajor, 6);
    EXPECT_EQ(f.dosMinor, 1);
    EXPECT_EQ(f.programPath, "/opt/brevalor/brevalor");
    EXPECT_EQ(f.largestFreeBlock, 500'000u);
    // On the Windows subsystem kernel the same field is expected to be 0, with a version in
    // multiplexBX.
    EXPECT_EQ(f.multiplexAX, 0x160A);
}

TEST(Environment, MonochromeTerminalsAreMode7) {
    // The fourth probe promises colour in both of its names but has noColor set, so noColor must
    // outweigh them. The empty name stands for a TERM that says nothing.
    for (auto probe : {Tty("dumb"), Tty("vt100"), Tty(""), Tty("xterm-256color", "truecolor", true), Tty("xterm-mono")}) {
        platform::Facts f = env::Derive(probe);
        EXPECT_EQ(f.biosVideoMode, 7) << probe.term;
        EXPECT_EQ(f.equipment & 0x30, 0x30) << probe.term;
        EXPECT_EQ(f.consoleMode, 7) << probe.term;
        EXPECT_EQ(f.displayCombinationBL, 0x07) << probe.term;
        EXPECT_EQ(f.egaBH, 1) << probe.term;
        EXPECT_EQ(env::ColoursFor(probe), Colours::Monochrome) << probe.term;
    }
}

// A colorTerm of "truecolor" or "24bit" gives direct colours whatever the terminal name; without
// it the name decides, down to eight colours for "linux".
TEST(Environment, ColourDepthFromTermAndColorterm) {
    EXPECT_EQ(env::ColoursFor(Tty("xterm-256color")), Colours::Sixteen);
    EXPECT_EQ(env::ColoursFor(Tty("tmux-256color", "truecolor")), Colours::Direct);
    EXPECT_EQ(env::ColoursFor(Tty("xterm-kitty", "24bit")), Colours::Direct);
    EXPECT_EQ(env::ColoursFor(Tty("linux")), Colours::Eight);
}

TEST(Environment, LegacyComputingOnlyWhereTheTerminalDrawsItItself) {
    EXPECT_TRUE(env::DrawsLegacyComputing(Tty("xterm-kitty")));
    EXPECT_TRUE(env::DrawsLegacyComputing(Tty("foot")));
    EXPECT_TRUE(env::DrawsLegacyComputing(Tty("foot-extra")));
    EXPECT_TRUE(env::DrawsLegacyComputing(Tty("wezterm")));
    // TERM says only xterm here, so termProgram alone has to identify the terminal; the next probe
    // does the same with kittyWindow.
    env::Probe wezterm = Tty("xterm-256color");
    wezterm.termProgram = "WezTerm";
    EXPECT_TRUE(env::DrawsLegacyComputing(wezterm));
    env::Probe kittyOverTerm = Tty("xterm-256color");
    kittyOverTerm.kittyWindow = true;
    EXPECT_TRUE(env::DrawsLegacyComputing(kittyOverTerm));
    for (const char* term : {"xterm-256color", "xterm", "linux", "mlterm", "alacritty", "vt220"})
        EXPECT_FALSE(env::DrawsLegacyComputing(Tty(term))) << term;
    env::Probe tmuxInKitty = Tty("tmux-256color");
    tmuxInKitty.kittyWindow = true;  // inherited, but tmux's client may be any terminal
    tmuxInKitty.multiplexer = true;
    EXPECT_FALSE(env::DrawsLegacyComputing(tmuxInKitty));
}

TEST(Environment, NoTerminalGivesAModeTheToolkitRefuses) {
    env::Probe p = Tty("xterm");
    p.interactive = false;
    uint8_t mode = env::Derive(p).biosVideoMode;
    // Any mode except 2, 3 and 7 passes; the exact value is left open. The cast makes a failure
    // print a number, since a uint8_t would be streamed as a character.
    EXPECT_TRUE(mode != 2 && mode != 3 && mode != 7) << int(mode);
}

TEST(Environment, WindowsOnlyOnTheWindowsSubsystemKernel) {
    env::Probe p = Tty("xterm");
    p.osRelease = "5.15.90.1-microsoft-standard-WSL2";
    platform::Facts f = env::Derive(p);
    EXPECT_EQ(f.multiplexAX, 0);
    EXPECT_EQ(f.multiplexBX, 0x0A00);
    // The release is spelt with a capital M here and a small one above; both must be recognised.
    EXPECT_TRUE(env::WindowsKernel("4.4.0-19041-Microsoft"));
    EXPECT_FALSE(env::WindowsKernel("6.1.0-18-amd64"));
}

TEST(Environment, LargestFreeBlockIsTheTightestBoundCappedToTheWord) {
    // kNoBound marks a limit that does not exist, so it must never win as the smallest.
    constexpr uint64_t none = env::kNoBound;
    struct {
        uint64_t available, mapping, cgroup;
        uint32_t expected;
    } cases[] = {
        {64ull << 30, none, none, 0xFFFFFFFFu},
        {none, 4ull << 30, none, 0xFFFFFFFFu},
        {8ull << 30, 100'000'000, none, 100'000'000},  // ulimit -v
        {8ull << 30, 4ull << 30, 7'000'000, 7'000'000},  // a container's limit
        {300'000, 4ull << 30, 7'000'000, 300'000},
        {none, none, none, 0xFFFFFFFFu},
    };
    // The smallest of the three bounds counts, then the cap of 32 bits: 8 GiB, 4 GiB and 7,000,000
    // give 7,000,000, while 4 GiB alone is one more than 0xFFFFFFFF and is cut to it.
    for (auto& c : cases) {
        env::Probe p = Tty("xterm");
        p.memoryAvailable = c.available;
        p.largestMapping = c.mapping;
        p.cgroupRoom = c.cgroup;
        EXPECT_EQ(env::Derive(p).largestFreeBlock, c.expected) << c.available << " " << c.mapping << " " << c.cgroup;
    }
}

TEST(Environment, LargestGrantedSearchesWholePagesBelowFourGiB) {
    struct {
        uint64_t granted;  // the largest size the kernel accepts
        uint64_t expected;
    } cases[] = {
        {0, 0}, {4095, 0}, {4096, 4096}, {123'456'789, 30'140ull * 4096}, {(4ull << 30) - 1, (4ull << 30) - 4096},
        {4ull << 30, 4ull << 30}, {1ull << 40, 4ull << 30},
    };
    // The lambda plays the kernel and accepts each size up to c.granted. For 123,456,789 the
    // answer is 30,140 pages, 123,453,440 bytes, as one page more would exceed it; a terabyte
    // still gives 4 GiB.
    for (auto& c : cases)
        EXPECT_EQ(env::LargestGranted([&](uint64_t bytes) { return bytes <= c.granted; }), c.expected) << c.granted;
}

// The probe of the running process under an address-space limit, in a child
// so that the limit stays there.
uint64_t LargestMappingWithRoomFor(uint64_t extra) {
    uint64_t vmKb = 0;
    std::ifstream status("/proc/self/status");
    // Reads the file word by word; the word after "VmSize:" is the size in kB.
    for (std::string key; status >> key;)
        if (key == "VmSize:") {
            status >> vmKb;
            break;
        }
    int fds[2];
    if (pipe(fds) != 0) return 0;
    pid_t child = fork();
    if (child == 0) {
        rlimit limit{};
        // RLIMIT_AS bounds the whole address space, so what is already mapped is added to leave
        // room for extra bytes.
        limit.rlim_cur = limit.rlim_max = vmKb * 1024 + extra;
        // A limit that could not be set reports 0, which the caller's lower bound rejects.
        uint64_t found = setrlimit(RLIMIT_AS, &limit) == 0 ? env::Read(nullptr).largestMapping : 0;
        ssize_t written = write(fds[1], &found, sizeof found);
        // _exit skips the exit handlers and stdio buffers that the child copied from the test
        // program.
        _exit(written == sizeof found ? 0 : 1);
    }
    uint64_t found = 0;
    ssize_t got = read(fds[0], &found, sizeof found);
    close(fds[0]);
    close(fds[1]);
    waitpid(child, nullptr, 0);
    return got == sizeof found ? found : 0;
}

TEST(Environment, ProbeFindsWhatTheProcessCanMapUnderItsLimit) {
    env::Probe p = env::Read(nullptr);
    ASSERT_GT(p.largestMapping, 0u);
    // No larger than the limit leaves room for, and not much smaller
    // (the probe's own reading of files takes a little).
    uint64_t found = LargestMappingWithRoomFor(64ull << 20);
    EXPECT_LE(found, 64ull << 20);
    // Of the 64 MiB left free, 16 MiB may go to the probe itself. This bound also catches the 0
    // that the helper returns on failure.
    EXPECT_GE(found, 48ull << 20);
}

TEST(Environment, CgroupRoomIsTheTightestLimitOfTheGroupAndItsParents) {
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time out of each other's files.
    fs::path root = fs::temp_directory_path() / ("brevalor-cgroup-" + std::to_string(getpid()));
    auto put = [&](const std::string& file, const std::string& value) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << value << "\n";
    };
    // v2: the parent's limit is the tighter one.
    put("user.slice/memory.max", "1000000");
    put("user.slice/memory.current", "300000");
    // "max" means no limit of its own, so only the parent bounds this group.
    put("user.slice/app/memory.max", "max");
    put("user.slice/app/memory.current", "200000");
    // 1,000,000 less the parent's own usage of 300,000 leaves 700,000; the 200,000 of the child is
    // not taken off again.
    EXPECT_EQ(env::CgroupRoom("0::/user.slice/app\n", root), 700'000u);
    // v1, memory among other controllers; usage above the limit leaves nothing.
    put("memory/box/memory.limit_in_bytes", "5000");
    put("memory/box/memory.usage_in_bytes", "6000");
    // 5000 less 6000 would wrap around in unsigned arithmetic, so the result has to stop at 0. The
    // cpu line before it must be passed over.
    EXPECT_EQ(env::CgroupRoom("4:cpu:/\n3:memory:/box\n", root), 0u);
    // The memory controller must also be found as the second name of a comma-separated list.
    EXPECT_EQ(env::CgroupRoom("2:cpuacct,memory:/box\n", root), 0u);
    // No limits at all, or no control groups.
    EXPECT_EQ(env::CgroupRoom("0::/elsewhere\n", root), env::kNoBound);
    EXPECT_EQ(env::CgroupRoom("", root), env::kNoBound);
    fs::remove_all(root);
}

}  // namespace
