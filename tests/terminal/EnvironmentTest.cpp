#include "platform/terminal/Environment.h"

#include <gtest/gtest.h>

namespace env = platform::terminal::environment;
using platform::terminal::renderer::Colours;

namespace {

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
    EXPECT_EQ(f.equipment & 0x30, 0x20);
    EXPECT_EQ(f.consoleMode, 3);
    EXPECT_EQ(f.displayCombinationAL, 0x1A);
    EXPECT_EQ(f.displayCombinationBL, 0x08);
    EXPECT_TRUE(f.egaBios);
    EXPECT_EQ(f.fontHeight, 16);
    EXPECT_EQ(f.dosMajor, 6);
    EXPECT_EQ(f.dosMinor, 1);
    EXPECT_EQ(f.programPath, "/opt/brevalor/brevalor");
    EXPECT_EQ(f.largestFreeBlock, 500'000u);
    EXPECT_EQ(f.multiplexAX, 0x160A);
}

TEST(Environment, MonochromeTerminalsAreMode7) {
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

TEST(Environment, ColourDepthFromTermAndColorterm) {
    EXPECT_EQ(env::ColoursFor(Tty("xterm-256color")), Colours::Sixteen);
    EXPECT_EQ(env::ColoursFor(Tty("tmux-256color", "truecolor")), Colours::Direct);
    EXPECT_EQ(env::ColoursFor(Tty("xterm-kitty", "24bit")), Colours::Direct);
    EXPECT_EQ(env::ColoursFor(Tty("linux")), Colours::Eight);
}

TEST(Environment, NoTerminalGivesAModeTheToolkitRefuses) {
    env::Probe p = Tty("xterm");
    p.interactive = false;
    uint8_t mode = env::Derive(p).biosVideoMode;
    EXPECT_TRUE(mode != 2 && mode != 3 && mode != 7) << int(mode);
}

TEST(Environment, WindowsOnlyOnTheWindowsSubsystemKernel) {
    env::Probe p = Tty("xterm");
    p.osRelease = "5.15.90.1-microsoft-standard-WSL2";
    platform::Facts f = env::Derive(p);
    EXPECT_EQ(f.multiplexAX, 0);
    EXPECT_EQ(f.multiplexBX, 0x0A00);
    EXPECT_TRUE(env::WindowsKernel("4.4.0-19041-Microsoft"));
    EXPECT_FALSE(env::WindowsKernel("6.1.0-18-amd64"));
}

TEST(Environment, HugeMemoryIsCappedToTheWord) {
    env::Probe p = Tty("xterm");
    p.memoryAvailable = 64ull << 30;
    EXPECT_EQ(env::Derive(p).largestFreeBlock, 0xFFFFFFFFu);
}

}  // namespace
