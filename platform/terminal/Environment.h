// What the BIOS and DOS would have answered, derived from the terminal and
// the Linux system the program runs on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/terminal/Renderer.h"

namespace platform::terminal::environment {

struct Probe {
    bool interactive = false;  // standard input and output are terminals
    std::string term;          // TERM
    std::string colorTerm;     // COLORTERM
    bool noColor = false;      // NO_COLOR set and not empty
    std::string osRelease;     // /proc/sys/kernel/osrelease
    std::string programPath;   // the executable, symbolic links resolved
    uint64_t memoryAvailable = 0;  // bytes, from /proc/meminfo
};

// Reads the probe from the running system.
Probe Read(const char* argv0);

// The colours a terminal of this kind shows.
renderer::Colours ColoursFor(const Probe& probe);

// The start-up facts for this probe.
Facts Derive(const Probe& probe);

// True when the kernel is the Windows subsystem's.
bool WindowsKernel(const std::string& osRelease);

}  // namespace platform::terminal::environment
