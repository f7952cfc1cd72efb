// Between the parser and the BIOS keyboard: keys wait here until the
// 15-key buffer has room, and the shift flags are made up from what the
// terminal can tell about held modifier keys.
//
// Where no terminal reports a held modifier, F2 stands for Alt and F3 for
// Ctrl: the key acts as if the modifier went down, and the next key press
// (which is swallowed) or mouse click acts as its release.  The toolkit's
// loops that poll the shift flags until the bit clears then behave as
// with a real held key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/terminal/InputParser.h"

namespace platform::terminal::keyboard {

inline constexpr uint8_t kAltStandInScan = 60;   // F2
inline constexpr uint8_t kCtrlStandInScan = 61;  // F3

void Reset();

// Takes one key or modifier event from the parser.
void Accept(const parser::Event& e);

// Nothing is known to be held any more (focus lost, suspended).
void ReleaseHeld();

// Ends a stand-in modifier; true when one was active.
bool ReleaseStandIn();

// The Linux console's own shift state (its shift flags already mapped).
void SetConsoleFlags(uint8_t flags);

// Moves waiting keys into the BIOS buffer while it has room, each with
// its marks (pasted, after an Esc); returns how many.
size_t Deliver();

uint8_t Flags();
size_t Waiting();

}  // namespace platform::terminal::keyboard
