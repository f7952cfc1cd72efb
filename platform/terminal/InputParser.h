// Terminal input bytes to PC keyboard and mouse events.
//
// Understands xterm and VT220 encodings (CSI, SS3, modifiers ";m"), the
// kitty keyboard protocol, SGR and legacy mouse reports, bracketed paste,
// focus reports and the answers to the start-up queries.  Pure: bytes and
// the time they arrived in, events out, so that every sequence can be
// tested without a terminal.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::terminal::parser {

enum class EventKind {
    Key,          // ascii, scan as the BIOS delivers them (ascii 0 = extended)
    Mouse,        // column, row (1-based terminal cells), buttons (DOS bits)
    Modifier,     // a modifier key itself went down or up: shiftBit, pressed
    FocusLost,    // the terminal window lost the keyboard focus
    FocusGained,  // and got it back
    KittyFlags,   // answer to "CSI ? u": the terminal speaks the kitty protocol
    DeviceReply,  // answer to the primary device attributes query
    GraphicsReply,  // answer to the kitty graphics query
};

struct Event {
    EventKind kind = EventKind::Key;
    uint8_t ascii = 0;
    uint8_t scan = 0;
    bool pasted = false;   // Key: came inside a bracketed paste
    // Key: came as the two bytes ESC and this printable character, as
    // terminals send Alt with a key, and as an Esc typed just before the
    // character reaches a program through a multiplexer; 0 otherwise.
    uint8_t afterEsc = 0;
    int column = 0, row = 0;
    uint16_t buttons = 0;  // bit 0 left, 1 right, 2 middle
    uint8_t shiftBit = 0;  // Modifier: one of the kShift* bits of Input.h
    bool pressed = false;
    int flags = 0;         // KittyFlags
    bool sixel = false;    // DeviceReply: the attributes list sixel graphics
    bool ok = false;       // GraphicsReply: the terminal shows such images
};

// A lone Esc is a key once nothing followed it for this long; a sequence
// that has begun ("ESC [", "ESC O", a CSI with parameters) gets longer.
inline constexpr uint64_t kLoneEscMicros = 30'000;
inline constexpr uint64_t kSequenceMicros = 400'000;
// A paste ends by itself after this long without input.
inline constexpr uint64_t kPasteQuietMicros = 1'000'000;

// Forgets every partial sequence, the mouse buttons and a running paste.
void Reset();

// Takes in bytes read at nowMicros; complete events are appended to out.
void Feed(std::string_view bytes, uint64_t nowMicros, std::vector<Event>& out);

// Resolves what waited too long (a lone Esc, a broken sequence, a paste
// without its end).
void Expire(uint64_t nowMicros, std::vector<Event>& out);

// When Expire next has something to do; 0 when nothing is pending.
uint64_t Deadline();

// True while bytes of an unfinished sequence are held back.
bool Pending();

}  // namespace platform::terminal::parser
