// The exit procedure that turns every abnormal end into a dialog and gives
// the user the start screen back.
#pragma once

#include <cstdint>
#include <string>

namespace toolkit {

void InstallToolkitExitHandler();
void ToolkitExitHandler();

std::string HexWord(uint16_t value);
std::string NumberText(int16_t value, int width);

}  // namespace toolkit
