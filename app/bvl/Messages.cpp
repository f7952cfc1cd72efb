#include "app/bvl/Messages.h"

#include <cstdio>

#include "platform/Cp437.h"
#include "toolkit/Messages.h"

namespace bvl {

std::string MessageFor(int code) { return platform::Utf8(toolkit::ExitMessage(code)); }

void Report(const std::string& text, const std::string& detail) {
    std::string line = "bvl: " + text;
    if (!detail.empty()) line += " (" + detail + ")";
    line += "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace bvl
