// Where bvl gets the password from: never the command line.
#pragma once

#include <cstddef>
#include <string>

namespace bvl {

// A password buffer that wipes itself.
struct Secret {
    static constexpr size_t kCapacity = 256;
    char text[kCapacity] = {};
    size_t length = 0;
    bool truncated = false;  // the source held more than fits
    ~Secret() { Wipe(); }
    void Wipe();
    std::string_view view() const { return {text, length}; }
};

// Each returns false with a message in error when nothing could be read.
bool ReadPasswordFromFd(int fd, Secret& out, std::string& error);
bool ReadPasswordFromFile(const std::string& path, Secret& out, std::string& error);
// Prompts on the controlling terminal with echo off.
bool ReadPasswordFromTerminal(const char* prompt, Secret& out, std::string& error);

// Puts the terminal's echo back if a prompt had switched it off; safe in a
// signal handler.
void RestoreTerminalEcho();

// Empty when the interactive program could type the password; otherwise why
// not.
std::string TypeableProblem(const Secret& s);

}  // namespace bvl
