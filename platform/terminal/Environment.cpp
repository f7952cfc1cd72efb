#include "platform/terminal/Environment.h"

#include <sys/mman.h>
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

// One number from a control-group file; kNoBound for "max" or no file.
uint64_t ReadBytes(const std::string& path) {
    std::ifstream in(path);
    uint64_t value = 0;
    if (!(in >> value)) return kNoBound;
    return value;
}

// Whether the kernel gives the process a private mapping of this size now,
// as it would for a heap block of it; the mapping is never touched.
bool KernelGrants(uint64_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, bytes);
    return true;
}

}  // namespace

uint64_t LargestGranted(const std::function<bool(uint64_t)>& grants) {
    constexpr uint64_t kPage = 4096, kLimit = uint64_t{1} << 32;
    if (grants(kLimit)) return kLimit;
    uint64_t granted = 0, refused = kLimit / kPage;  // in pages
    while (refused - granted > 1) {
        uint64_t middle = granted + (refused - granted) / 2;
        if (grants(middle * kPage))
            granted = middle;
        else
            refused = middle;
    }
    return granted * kPage;
}

uint64_t CgroupRoom(const std::string& selfCgroup, const std::string& root) {
    uint64_t room = kNoBound;
    std::istringstream lines(selfCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // "0::/path" for v2; "N:memory:/path" (or "N:memory,...:/path") for v1.
        auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        std::string base, limitFile, usageFile;
        if (controllers.empty()) {
            base = root;
            limitFile = "memory.max";
            usageFile = "memory.current";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            base = root + "/memory";
            limitFile = "memory.limit_in_bytes";
            usageFile = "memory.usage_in_bytes";
        } else {
            continue;
        }
        // The group itself and every parent up to the root.
        while (true) {
            std::string dir = base + (path == "/" ? "" : path);
            uint64_t limit = ReadBytes(dir + "/" + limitFile);
            if (limit != kNoBound) {
                uint64_t usage = ReadBytes(dir + "/" + usageFile);
                if (usage == kNoBound) usage = 0;
                room = std::min(room, limit > usage ? limit - usage : 0);
            }
            if (path.empty() || path == "/") break;
            auto slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
    return room;
}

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

bool DrawsLegacyComputing(const Probe& p) {
    if (p.multiplexer) return false;
    const std::string t = Lower(p.term);
    return t == "xterm-kitty" || p.kittyWindow || StartsWith(t, "foot") || t == "wezterm" ||
           Lower(p.termProgram) == "wezterm";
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
    // The largest block the process could really have: what the kernel
    // grants, within the memory free for it without swapping and within its
    // control group's limit; the figure is 32 bits wide.
    uint64_t largest = std::min({p.memoryAvailable, p.largestMapping, p.cgroupRoom, uint64_t{UINT32_MAX}});
    f.largestFreeBlock = static_cast<uint32_t>(largest);
    return f;
}

Probe Read(const char* argv0) {
    Probe p;
    p.interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    p.term = Env("TERM");
    p.colorTerm = Env("COLORTERM");
    p.termProgram = Env("TERM_PROGRAM");
    p.kittyWindow = !Env("KITTY_WINDOW_ID").empty();
    const std::string t = Lower(p.term);
    p.multiplexer = !Env("TMUX").empty() || !Env("STY").empty() || StartsWith(t, "tmux") || StartsWith(t, "screen");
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
    p.largestMapping = LargestGranted(KernelGrants);
    std::ifstream cgroup("/proc/self/cgroup");
    std::stringstream groups;
    groups << cgroup.rdbuf();
    p.cgroupRoom = CgroupRoom(groups.str());
    return p;
}

}  // namespace platform::terminal::environment
