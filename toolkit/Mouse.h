// The mouse driver as the toolkit uses it: polled, never by events.
#pragma once

#include <cstdint>

namespace toolkit {

// Pointer shape for graphics modes: screen mask then cursor mask, 16 rows each.
extern const uint16_t ArrowCursorMasks[32];

void InitMouse();
bool ResetMouse();
void ShowMouse();
void HideMouse();
uint16_t MouseX();
uint16_t MouseY();
bool MouseButtonDown();
// The buttons down, as function 3 reports them: bit 0 left, 1 right, 2 middle.
uint16_t MouseButtonsHeld();
void SetMousePos(uint16_t x, uint16_t y);
void SetMouseRange(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
void SetMouseGraphicsCursor(uint8_t hotX, uint8_t hotY, const uint16_t masks[32]);

// Installs MouseExitHandler in the exit-procedure chain.
void InstallMouseExitHandler();
void MouseExitHandler();

}  // namespace toolkit
