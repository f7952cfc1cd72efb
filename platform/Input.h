// Keyboard buffer, BIOS shift flags and the mouse driver.
//
// Backends feed these from their input (terminal bytes, scripted events);
// the layers above read them through the query functions, each of which
// first lets the backend take in what has arrived.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// ---- keyboard ------------------------------------------------------------
// Shift flag bits of 0040:0017h.
inline constexpr uint8_t kShiftRight = 0x01;
inline constexpr uint8_t kShiftLeft = 0x02;
inline constexpr uint8_t kShiftCtrl = 0x04;
inline constexpr uint8_t kShiftAlt = 0x08;

// Queries (pump the backend first).
bool KeyWaiting();
// Next byte of the keyboard buffer; an extended key is 0 followed by its
// scan code.  Waits for a key when none is there.
uint8_t ReadKeyByte();
// True when the key that ReadKeyByte gives next came in a paste rather
// than from the keys themselves; asks about what KeyWaiting found, without
// pumping.  Text fields take such keys like typed ones; a choice must not
// be made by them.
bool NextKeyPasted();
// The character when the key that ReadKeyByte gives next came as the two
// bytes ESC and that character: Alt with the key, or an Esc followed by it
// more closely than the terminal or a multiplexer between could tell apart
// (tmux's escape-time).  0 for any other key; asks without pumping, like
// NextKeyPasted.  A text field takes such a key as Esc and the character.
uint8_t NextKeyAfterEsc();
uint8_t ShiftFlags();

// Feeding, for backends.  PushKey(0, scan) queues an extended key.
// The buffer holds 15 keys like the BIOS's and drops further ones, so a
// backend with more input at hand keeps it until KeyBufferRoom() allows.
void PushKey(uint8_t ascii, uint8_t scan = 0, bool pasted = false, uint8_t afterEsc = 0);
size_t KeyBufferRoom();
void SetShiftFlags(uint8_t flags);
void ClearKeyboard();

// ---- keyboard focus of the terminal's window ------------------------------
// How often the focus has been lost or gained since start (pumps the
// backend first); a backend that cannot tell never changes it.  A mouse
// button held when the focus went may never be reported let go.
uint32_t FocusChanges();
// Feeding, for backends.
void FeedFocusChange();

// ---- mouse driver (INT 33h) ---------------------------------------------
// Function 0: resets and hides the pointer; true when a driver is there.
bool MouseReset();
void MouseShow();      // function 1
void MouseHide();      // function 2
// Function 3 (pumps the backend first).
uint16_t MouseX();
uint16_t MouseY();
uint16_t MouseButtons();  // bit 0 left, 1 right, 2 middle
void MouseSetPosition(uint16_t x, uint16_t y);         // function 4
void MouseSetRangeX(uint16_t low, uint16_t high);      // function 7
void MouseSetRangeY(uint16_t low, uint16_t high);      // function 8
void MouseSetGraphicsCursor(uint16_t hotX, uint16_t hotY, const uint16_t masks[32]);  // 9

// Driver state, for backends that draw the pointer and tests.
bool MouseInstalled();
bool MousePointerShown();   // show/hide counter at 0
// Position as the driver holds it, without asking the backend for news
// (a backend drawing the pointer must not pump itself).
void MouseDriverPosition(uint16_t& x, uint16_t& y);
int MouseHideCounter();     // 0 shown, negative hidden
void MouseRange(uint16_t& xLow, uint16_t& xHigh, uint16_t& yLow, uint16_t& yHigh);
const uint16_t* MouseGraphicsMasks();

// Feeding, for backends: the driver has (or lacks) a mouse; a move or button
// change in driver units (8 per text cell), clamped to the range.
void SetMouseInstalled(bool installed);
void FeedMouse(uint16_t x, uint16_t y, uint16_t buttons);

// Back to power-on state (tests).
void ResetInput();

}  // namespace platform
