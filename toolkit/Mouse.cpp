/*
 * Passes the toolkit's mouse calls on to the platform layer and hooks a mouse reset into the
 * program's exit chain. Positions are in pixels, eight to a character cell in both directions.
 */
#include "toolkit/Mouse.h"

#include <utility>

#include "platform/Input.h"
#include "platform/Runtime.h"
#include "toolkit/Startup.h"

namespace toolkit {
namespace {

struct MouseModule {
    platform::ExitProc successor = nullptr;
};
MouseModule g_mouse;

}  // namespace

const uint16_t ArrowCursorMasks[32] = {
    0xFFFF, 0x8FFF, 0x8FFF, 0x87FF, 0x83FF, 0x81FF, 0x80FF, 0x807F,
    0x803F, 0x801F, 0x800F, 0x801F, 0x807F, 0x887F, 0xDC3F, 0xFC3F,
    0x0000, 0x0000, 0x2000, 0x3000, 0x3800, 0x3C00, 0x3E00, 0x3F00,
    0x3F80, 0x3FC0, 0x3FE0, 0x3E00, 0x3300, 0x2300, 0x0180, 0x0180,
};

// Reads the screen size from the toolkit state, which must be filled in beforehand. With 80
// columns and 25 rows the range becomes 0..639 by 0..199 and the pointer starts at (320, 100).
void InitMouse() {
    platform::MouseReset();
    uint16_t width = Toolkit().videoColumns * 8, height = Toolkit().videoRows * 8;
    SetMouseRange(0, 0, width - 1, height - 1);
    SetMousePos(width / 2, height / 2);
}

bool ResetMouse() { return platform::MouseReset(); }
void ShowMouse() { platform::MouseShow(); }
void HideMouse() { platform::MouseHide(); }
uint16_t MouseX() { return platform::MouseX(); }
uint16_t MouseY() { return platform::MouseY(); }
bool MouseButtonDown() { return MouseButtonsHeld() != 0; }
uint16_t MouseButtonsHeld() { return platform::MouseButtons() & 7; }
void SetMousePos(uint16_t x, uint16_t y) { platform::MouseSetPosition(x, y); }

void SetMouseRange(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    platform::MouseSetRangeX(x1, x2);
    platform::MouseSetRangeY(y1, y2);
}

void SetMouseGraphicsCursor(uint8_t hotX, uint8_t hotY, const uint16_t masks[32]) {
    platform::MouseSetGraphicsCursor(hotX, hotY, masks);
}

// Call once: a second call would store MouseExitHandler as its own successor.
void InstallMouseExitHandler() {
    g_mouse.successor = platform::GetExitProc();
    platform::SetExitProc(MouseExitHandler);
}

void MouseExitHandler() {
    // Hands the chain back to the saved procedure before the reset, so that it can continue there.
    platform::SetExitProc(g_mouse.successor);
    InitMouse();
}

}  // namespace toolkit
