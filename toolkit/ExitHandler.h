// The exit procedure that turns every abnormal end into a dialog and gives
// the user the start screen back.
#pragma once

#include <cstdint>
#include <string>

namespace toolkit {

void InstallToolkitExitHandler();
void ToolkitExitHandler();

// The German text for an exit code (the fallback for unknown codes).
const std::string& ExitMessage(int code);
std::string HexWord(uint16_t value);
std::string NumberText(int16_t value, int width);

}  // namespace toolkit
