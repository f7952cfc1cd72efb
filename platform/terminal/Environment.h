// What the BIOS and DOS would have answered, derived from the terminal and
// the Linux system the program runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Platform.h"
#include "platform/terminal/Renderer.h"

namespace platform::terminal::environment {

inline constexpr uint64_t kNoBound = UINT64_MAX;

struct Probe {
    bool interactive = false;  // standard input and output are terminals
    std::string term;          // TERM
    std::string colorTerm;     // COLORTERM
    std::string termProgram;   // TERM_PROGRAM
    bool kittyWindow = false;  // KITTY_WINDOW_ID set
    bool multiplexer = false;  // inside tmux or screen: the outer terminal is unknown
    bool noColor = false;      // NO_COLOR set and not empty
    std::string osRelease;     // /proc/sys/kernel/osrelease
    std::string programPath;   // the executable, symbolic links resolved
    // Bounds on the largest block the process could allocate, in bytes;
    // kNoBound where the system sets none or says nothing.
    uint64_t memoryAvailable = kNoBound;  // MemAvailable of /proc/meminfo
    uint64_t largestMapping = kNoBound;   // the largest mapping the kernel grants
    uint64_t cgroupRoom = kNoBound;       // what the control group still allows
};

// Reads the probe from the running system.
Probe Read(const char* argv0);

// The colours a terminal of this kind shows.
renderer::Colours ColoursFor(const Probe& probe);

// True when the terminal draws Symbols for Legacy Computing itself rather
// than from a font (kitty, foot, WezTerm), so that they show in any font.
bool DrawsLegacyComputing(const Probe& probe);

// The start-up facts for this probe.
Facts Derive(const Probe& probe);

// The largest size below 4 GiB, in whole pages, that grants() accepts
// (4 GiB itself when it accepts that); grants() is taken to accept every
// size below one it accepts.
uint64_t LargestGranted(const std::function<bool(uint64_t)>& grants);

// Memory the control groups of /proc/self/cgroup (its text given) still
// allow below their limits, the tightest of the group and its parents,
// cgroup v2 or v1, with the hierarchy mounted at root.
uint64_t CgroupRoom(const std::string& selfCgroup, const std::string& root = "/sys/fs/cgroup");

// True when the kernel is the Windows subsystem's.
bool WindowsKernel(const std::string& osRelease);

}  // namespace platform::terminal::environment
