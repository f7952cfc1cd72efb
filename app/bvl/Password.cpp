#include "app/bvl/Password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "app/JobNames.h"
#include "app/bvl/Messages.h"

namespace bvl {
namespace {

// The terminal state a prompt changed, for the signal handler.
volatile sig_atomic_t g_echoOff = 0;
int g_ttyFd = -1;
struct termios g_savedTermios;

// One line (without its CR LF) from fd, read byte by byte so that nothing
// after the line is taken from a pipe.
bool ReadLine(int fd, Secret& out, std::string& error) {
    out.Wipe();
    bool any = false;
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = ReasonFor(errno);
            return false;
        }
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        if (out.length < Secret::kCapacity)
            out.text[out.length++] = c;
        else
            out.truncated = true;
    }
    if (out.length && out.text[out.length - 1] == '\r') out.text[--out.length] = 0;
    if (!any) {
        error = "kein Passwort gelesen";
        return false;
    }
    return true;
}

}  // namespace

void Secret::Wipe() {
    volatile char* p = text;
    for (size_t i = 0; i < kCapacity; ++i) p[i] = 0;
    length = 0;
    truncated = false;
}

bool ReadPasswordFromFd(int fd, Secret& out, std::string& error) { return ReadLine(fd, out, error); }

bool ReadPasswordFromFile(const std::string& path, Secret& out, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + ReasonFor(errno);
        return false;
    }
    bool ok = ReadLine(fd, out, error);
    ::close(fd);
    return ok;
}

bool ReadPasswordFromTerminal(const char* prompt, Secret& out, std::string& error) {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "kein Terminal für die Eingabe";
        return false;
    }
    struct termios t;
    if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        error = "kein Terminal für die Eingabe";
        return false;
    }
    g_savedTermios = t;
    g_ttyFd = fd;
    t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    t.c_lflag |= ICANON;
    g_echoOff = 1;
    ::tcsetattr(fd, TCSAFLUSH, &t);
    if (::write(fd, prompt, std::strlen(prompt)) < 0) {
        // the prompt is a courtesy; reading goes on
    }
    bool ok = ReadLine(fd, out, error);
    RestoreTerminalEcho();
    if (::write(fd, "\n", 1) < 0) {
        // as above
    }
    ::close(fd);
    g_ttyFd = -1;
    return ok;
}

void RestoreTerminalEcho() {
    if (g_echoOff && g_ttyFd >= 0) {
        ::tcsetattr(g_ttyFd, TCSAFLUSH, &g_savedTermios);
        g_echoOff = 0;
    }
}

std::string TypeableProblem(const Secret& s) {
    if (s.truncated || s.length > app::kMaxPasswordLength)
        return "Das Passwort ist länger als 16 Zeichen; Brevalor könnte es nicht eingeben.";
    for (size_t i = 0; i < s.length; ++i) {
        auto c = static_cast<unsigned char>(s.text[i]);
        if (c < 32 || c > 126)
            return "Das Passwort enthält Zeichen außerhalb von ASCII 32–126; Brevalor könnte es nicht eingeben.";
    }
    return {};
}

}  // namespace bvl
