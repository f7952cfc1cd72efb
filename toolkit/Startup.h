// Toolkit start-up, environment detection and the small hardware services
// it owns: blink control, cursor kinds, the Windows test.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace toolkit {

using ScreenCopy = std::array<uint8_t, 4000>;

// The toolkit's program-wide state, set at start-up and read by every module.
struct ToolkitState {
    uint8_t biosVideoMode = 3;
    uint16_t videoSegment = 0xB800;   // WriteAt, fills, frames
    uint16_t screenBase = 0xB800;     // SaveScreenBlock, RestoreScreenBlock
    uint16_t directVideoBase = 0xB800;  // rows, WriteDirect, AttrAt, status box
    uint16_t cursorUnderline = 0x76, cursorHalf = 0x74, cursorBlock = 0x71, cursorHidden = 0x01;
    bool colourDisplay = true;
    bool egaPresent = true;
    bool blinkEnabled = true;
    uint8_t cursorKind = 1;
    bool toolkitReady = false;
    std::string versionLine;
    uint8_t savedTextAttr = 0x07;
    uint8_t savedCursorX = 1, savedCursorY = 1;
    ScreenCopy startScreen{};
    uint32_t startStamp = 0;
    int16_t clockColumn = 0, clockRow = 2;
    char clockFormat = 'N';
    int16_t dateColumn = 0, dateRow = 2;
    char dateFormat = ' ';
    std::string buildDate = "%%%%-%%-%%", buildTime = "%%:%%";
    uint8_t videoColumns = 80, videoRows = 25;
    uint8_t adapterKind = 0, fontClass = 0;
};

ToolkitState& Toolkit();

// The two start-up steps, in this order, before the application runs.
void DetectVideo();
void ToolkitInit();

void SetBlinkMode(bool on);
void SetCursorKind(uint8_t kind);
bool RunningUnderWindows();

// Rows that DetectVideo gives an adapter kind and font class (255 for a
// combination that cannot occur).
uint8_t RowsFor(uint8_t adapterKind, uint8_t fontClass);

// Back to the state before start-up (tests).
void ResetToolkit();

}  // namespace toolkit
