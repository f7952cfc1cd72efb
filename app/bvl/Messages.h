// German texts for what bvl reports on stderr (UTF-8).
#pragma once

#include <string>

namespace bvl {

// The program's own text for a pass result or run-time error number.
std::string MessageFor(int code);
// "bvl: " + text, and the detail in parentheses when there is one.
void Report(const std::string& text, const std::string& detail = {});

}  // namespace bvl
