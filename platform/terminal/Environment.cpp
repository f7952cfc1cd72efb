#include "platform/terminal/Environment.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::terminal::environment {
namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool EndsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Terminal types that have no colour at all.
bool Monochrome(const Probe& p) {
    if (p.noColor) return true;
    const std::string t = Lower(p.term);
    return t.empty() || t == "dumb" || StartsWith(t, "vt52") || StartsWith(t, "vt100") || StartsWith(t, "vt102") ||
           StartsWith(t, "vt220") || StartsWith(t, "vt320") || EndsWith(t, "-mono") || EndsWith(t, "-m");
}

}  // namespace

bool WindowsKernel(const std::string& osRelease) {
    std::string r = Lower(osRelease);
    return r.find("microsoft") != std::string::npos || r.find("wsl") != std::string::npos;
}

renderer::Colours ColoursFor(const Probe& p) {
    if (Monochrome(p)) return renderer::Colours::Monochrome;
    std::string ct = Lower(p.colorTerm);
    if (ct == "truecolor" || ct == "24bit") return renderer::Colours::Direct;
    std::string t = Lower(p.term);
    if (t == "linux" || t == "ansi" || t == "cons25" || t == "xterm-color" || t.find("8color") != std::string::npos)
        return renderer::Colours::Eight;
    return renderer::Colours::Sixteen;
}

Facts Derive(const Probe& p) {
    Facts f;
    bool mono = ColoursFor(p) == renderer::Colours::Monochrome;
    if (!p.interactive) {
        // No screen to draw on: a mode the toolkit refuses, so that the
        // program says so and ends.
        f.biosVideoMode = 0;
        f.screenColumns = 40;
    } else if (mono) {
        f.biosVideoMode = 7;
        f.displayCombinationBL = 0x07;  // VGA with monochrome display
        f.egaBH = 1;
        f.equipment = 0x0030;           // 80 x 25 monochrome
        f.consoleMode = 7;
    } else {
        f.biosVideoMode = 3;
        f.displayCombinationBL = 0x08;  // VGA with colour display
        f.egaBH = 0;
        f.equipment = 0x0020;           // 80 x 25 colour
        f.consoleMode = 3;
    }
    f.displayCombinationAL = 0x1A;
    f.egaBios = true;
    f.fontHeight = 16;
    if (WindowsKernel(p.osRelease)) {
        f.multiplexAX = 0;
        f.multiplexBX = 0x0A00;
    }
    // The kernel's version stands in for the DOS version.
    unsigned major = 0, minor = 0;
    char dot = 0;
    std::istringstream release(p.osRelease);
    if (release >> major >> dot >> minor && dot == '.') {
        f.dosMajor = static_cast<uint8_t>(std::min(major, 255u));
        f.dosMinor = static_cast<uint8_t>(std::min(minor, 99u));
    }
    f.programPath = p.programPath;
    f.largestFreeBlock = static_cast<uint32_t>(std::min<uint64_t>(p.memoryAvailable, UINT32_MAX));
    return f;
}

Probe Read(const char* argv0) {
    Probe p;
    p.interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    p.term = Env("TERM");
    p.colorTerm = Env("COLORTERM");
    p.noColor = !Env("NO_COLOR").empty();
    std::ifstream release("/proc/sys/kernel/osrelease");
    std::getline(release, p.osRelease);
    char path[PATH_MAX];
    if (realpath("/proc/self/exe", path))
        p.programPath = path;
    else if (argv0 && realpath(argv0, path))
        p.programPath = path;
    else if (argv0)
        p.programPath = argv0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    while (meminfo >> key >> kb) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") {
            p.memoryAvailable = kb * 1024;
            break;
        }
    }
    return p;
}

}  // namespace platform::terminal::environment
