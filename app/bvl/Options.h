// bvl's command line: one place that knows every option.
#pragma once

#include <string>

namespace bvl {

struct Job {
    bool encrypt = true;
    bool force = false;
    bool synchronous = false;  // sync the result before its rename, the directory after
    bool threePass = false;    // the file passes of the interactive program
    bool emptyPassword = false;  // an empty line from a file or descriptor means the default key
    std::string source, target;  // "-": standard input / output
    std::string passwordFile;
    int passwordFd = -1;
};

inline constexpr int kExitOk = 0, kExitUsage = 1, kExitWrongPassword = 2, kExitFailure = 3;

// 0 when the command line is whole and the job is filled in; -1 when it
// asked for the help text (printed); else the exit code to end with.
int Parse(int argc, char** argv, Job& job);

}  // namespace bvl
