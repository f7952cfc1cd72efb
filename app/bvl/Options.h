// bvl's command line: one place that knows every option.
#pragma once

#include <string>
#include <vector>

namespace bvl {

enum class Command { Encrypt, Decrypt, Test, Rekey };

struct Job {
    Command command = Command::Encrypt;
    bool force = false;
    bool toStandardOutput = false;  // -c: every result to standard output
    bool recursive = false;
    bool oneFileSystem = false;
    bool removeSource = false;
    bool synchronous = false;  // sync the result before its rename, the directory after
    bool threePass = false;    // the file passes of the interactive program
    bool emptyPassword = false;  // an empty line from a file or descriptor means the default key
    int verbosity = 1;           // 0 with -q, 2 with -v
    bool hasOutput = false;      // -o given; "-" is standard output
    std::string output;
    std::vector<std::string> files;  // "-": standard input
    std::string passwordFile;
    int passwordFd = -1;

    bool Encrypting() const { return command == Command::Encrypt; }
    bool Writes() const { return command == Command::Encrypt || command == Command::Decrypt; }
};

inline constexpr int kExitOk = 0, kExitUsage = 1, kExitWrongPassword = 2, kExitFailure = 3;

// 0 when the command line is whole and the job is filled in; -1 when it
// asked for the help text or the version (printed); else the exit code to
// end with.
int Parse(int argc, char** argv, Job& job);

}  // namespace bvl
