// Where bvl gets the password from: never the command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bvl {

struct Job;

// A password buffer that wipes itself.
struct Secret {
    static constexpr size_t kCapacity = 256;
    char text[kCapacity] = {};
    size_t length = 0;
    bool truncated = false;  // the line went on beyond the longest password
    ~Secret() { Wipe(); }
    void Wipe();
    std::string_view view() const { return {text, length}; }
};

// The lines the passwords come from: a descriptor, a file, or the
// controlling terminal (a prompt each, without echo).
class PasswordSource {
public:
    explicit PasswordSource(const Job& job);
    ~PasswordSource();
    PasswordSource(const PasswordSource&) = delete;
    PasswordSource& operator=(const PasswordSource&) = delete;

    bool FromTerminal() const { return terminal_; }
    // The next line (without its LF or CR LF): false with a message in
    // error when nothing could be read.  Reading stops after the longest
    // line a password can have, so that a source without a line break
    // (/dev/zero, an endless pipe) is only "too long".
    bool Next(const char* prompt, Secret& out, std::string& error);

private:
    int fd_ = -1;
    bool ownFd_ = false, terminal_ = false;
    std::string openError_;
};

// The password would come from the data itself: --password-fd 0, or a
// descriptor or file that is standard input.
bool PasswordSourceIsStandardInput(const Job& job);

// Puts the terminal's echo back if a prompt had switched it off; safe in a
// signal handler.
void RestoreTerminalEcho();
// Ctrl+Z at a prompt gives the shell its echo back, and fg takes it off
// again before the next character is typed.
void InstallPromptStopHandlers();

// Empty when the interactive program could type the password; otherwise why
// not.
std::string TypeableProblem(const Secret& s);

}  // namespace bvl
