#include "app/bvl/Password.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/JobNames.h"
#include "app/bvl/Messages.h"
#include "app/bvl/Options.h"
#include "app/bvl/Signals.h"

namespace bvl {
namespace {

// The terminal state a prompt changed, for the signal handlers.
volatile sig_atomic_t g_echoOff = 0;
volatile sig_atomic_t g_ttyFd = -1;
struct termios g_savedTermios, g_promptTermios;

// One line (without its CR LF) from fd, read byte by byte so that nothing
// after the line is taken from a pipe, and no further than a password's
// longest line.
bool ReadLine(int fd, Secret& out, std::string& error) {
    out.Wipe();
    // One character beyond the longest password tells "too long"; a CR may
    // come before the LF.
    constexpr size_t kLongest = app::kMaxPasswordLength + 1;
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
        if (out.length == kLongest) {
            out.truncated = true;
            break;
        }
        out.text[out.length++] = c;
    }
    if (out.length && out.text[out.length - 1] == '\r') out.text[--out.length] = 0;
    if (!any) {
        error = "kein Passwort gelesen";
        return false;
    }
    return true;
}

void SetTerminal(const struct termios& t) {
    const int saved = errno;
    if (g_echoOff && g_ttyFd >= 0) ::tcsetattr(g_ttyFd, TCSANOW, &t);
    errno = saved;
}

void OnStop(int) {
    SetTerminal(g_savedTermios);
    // Stops the way the signal itself would have; SIGCONT comes back here.
    RaiseAsByDefault(SIGTSTP);
    InstallPromptStopHandlers();
    SetTerminal(g_promptTermios);
}

void OnContinue(int) { SetTerminal(g_promptTermios); }

bool ReadFromTerminal(const char* prompt, Secret& out, std::string& error) {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    struct termios t;
    if (fd < 0 || ::tcgetattr(fd, &t) != 0) {
        if (fd >= 0) ::close(fd);
        error = "kein Terminal für die Eingabe";
        return false;
    }
    g_savedTermios = t;
    t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    t.c_lflag |= ICANON;
    g_promptTermios = t;
    g_ttyFd = fd;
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
    g_ttyFd = -1;
    ::close(fd);
    return ok;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void Secret::Wipe() {
    volatile char* p = text;
    for (size_t i = 0; i < kCapacity; ++i) p[i] = 0;
    length = 0;
    truncated = false;
}

PasswordSource::PasswordSource(const Job& job) {
    if (job.passwordFd >= 0) {
        fd_ = job.passwordFd;
    } else if (!job.passwordFile.empty()) {
        fd_ = ::open(job.passwordFile.c_str(), O_RDONLY | O_CLOEXEC);
        ownFd_ = fd_ >= 0;
        if (fd_ < 0) openError_ = job.passwordFile + ": " + ReasonFor(errno);
    } else {
        terminal_ = true;
    }
}

PasswordSource::~PasswordSource() {
    if (ownFd_) ::close(fd_);
}

bool PasswordSource::Next(const char* prompt, Secret& out, std::string& error) {
    if (terminal_) return ReadFromTerminal(prompt, out, error);
    if (!openError_.empty()) {
        error = openError_;
        return false;
    }
    return ReadLine(fd_, out, error);
}

bool PasswordSourceIsStandardInput(const Job& job) {
    if (job.passwordFd == 0) return true;
    struct stat in {}, pw {};
    if (::fstat(0, &in) != 0) return false;
    // A descriptor of the same file is mostly a copy of standard input that
    // shares its position; a file opened by name has a position of its own
    // unless it is a pipe or a terminal.
    if (job.passwordFd > 0) return ::fstat(job.passwordFd, &pw) == 0 && SameFile(in, pw);
    if (!job.passwordFile.empty())
        return ::stat(job.passwordFile.c_str(), &pw) == 0 && SameFile(in, pw) && !S_ISREG(in.st_mode);
    return false;
}

void RestoreTerminalEcho() {
    if (g_echoOff && g_ttyFd >= 0) {
        ::tcsetattr(g_ttyFd, TCSAFLUSH, &g_savedTermios);
        g_echoOff = 0;
    }
}

void InstallPromptStopHandlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = OnStop;
    ::sigaction(SIGTSTP, &sa, nullptr);
    // Blocked in the handler, a terminal change from the background goes
    // through instead of stopping bvl once more.
    sigaddset(&sa.sa_mask, SIGTTOU);
    sa.sa_handler = OnContinue;
    ::sigaction(SIGCONT, &sa, nullptr);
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
