#include "platform/terminal/InputParser.h"

#include <array>
#include <string>

#include "platform/Cp437.h"
#include "platform/Input.h"

namespace platform::terminal::parser {
namespace {

struct ParserState {
    std::string pending;        // bytes of an unfinished sequence
    uint64_t pendingSince = 0;  // when they arrived
    bool paste = false;         // between "CSI 200~" and "CSI 201~"
    uint64_t lastInput = 0;     // when bytes last arrived
    uint16_t buttons = 0;       // mouse buttons held, DOS bits
};

ParserState g;

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";

// Scan codes of the PC keyboard for letters and digits, as Alt+key gives
// them (letters a-z, then the digit row's Alt codes).
constexpr std::array<uint8_t, 26> kLetterScan = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

enum Extended { kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kF1 };

// Scan codes per key: plain, Shift, Ctrl, Alt.
struct ExtendedCodes {
    uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<ExtendedCodes, kF1 + 12> kExtended = {{
    {72, 72, 141, 152},  {80, 80, 145, 160},  {75, 75, 115, 155},  {77, 77, 116, 157},
    {71, 71, 119, 151},  {79, 79, 117, 159},  {73, 73, 132, 153},  {81, 81, 118, 161},
    {82, 82, 146, 162},  {83, 83, 147, 163},  {59, 84, 94, 104},   {60, 85, 95, 105},
    {61, 86, 96, 106},   {62, 87, 97, 107},   {63, 88, 98, 108},   {64, 89, 99, 109},
    {65, 90, 100, 110},  {66, 91, 101, 111},  {67, 92, 102, 112},  {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
}};

struct Mods {
    bool shift = false, alt = false, ctrl = false, caps = false;
    bool present = false;  // the sequence carried a modifier field
};

Mods ModsFrom(int field) {
    Mods m;
    if (field < 1) return m;
    int bits = field - 1;
    m.present = true;
    m.shift = bits & 1;
    m.alt = bits & 2;
    m.ctrl = bits & 4;
    m.caps = bits & 64;
    return m;
}

void Key(std::vector<Event>& out, uint8_t ascii, uint8_t scan, bool pasted = false) {
    Event e;
    e.kind = EventKind::Key;
    e.ascii = ascii;
    e.scan = scan;
    e.pasted = pasted;
    out.push_back(e);
}

void ExtendedKey(std::vector<Event>& out, int key, const Mods& m) {
    const ExtendedCodes& c = kExtended[key];
    Key(out, 0, m.alt ? c.alt : m.ctrl ? c.ctrl : m.shift ? c.shift : c.plain);
}

// A key event that states the modifiers: whatever it lacks is not held,
// which repairs a release that went to another window.
void Reconcile(std::vector<Event>& out, const Mods& m) {
    if (!m.present) return;
    auto release = [&](uint8_t bits) {
        Event e;
        e.kind = EventKind::Modifier;
        e.shiftBit = bits;
        e.pressed = false;
        out.push_back(e);
    };
    if (!m.ctrl) release(kShiftCtrl);
    if (!m.alt) release(kShiftAlt);
    if (!m.shift) release(kShiftLeft | kShiftRight);
}

uint8_t ScanOf(uint32_t c) {
    if (c >= 'a' && c <= 'z') return kLetterScan[c - 'a'];
    if (c >= 'A' && c <= 'Z') return kLetterScan[c - 'A'];
    if (c >= '1' && c <= '9') return static_cast<uint8_t>(c - '1' + 2);
    if (c == '0') return 11;
    if (c == ' ') return 57;
    return 0;
}

// A typed character (Unicode) as the code page 437 byte the BIOS delivers.
void CharKey(std::vector<Event>& out, uint32_t cp, bool pasted = false) {
    if (cp < 0x20 || cp == 0x7F) return;
    uint8_t b = Cp437Byte(cp);
    if (b == '?' && cp != '?') return;  // nothing on the page could show it
    Key(out, b, ScanOf(cp), pasted);
}

// Control codes as the PC keyboard gives them with Ctrl.
void ControlKey(std::vector<Event>& out, uint8_t c) {
    switch (c) {
        case 0: Key(out, 0, 3); return;  // Ctrl+@
        case 8: case 0x7F: Key(out, 8, 14); return;
        case 9: Key(out, 9, 15); return;
        case 10: Key(out, 10, 28); return;  // Ctrl+Enter
        case 13: Key(out, 13, 28); return;
        case 27: Key(out, 27, 1); return;
        default:
            if (c >= 1 && c <= 26)
                Key(out, c, kLetterScan[c - 1]);
            else
                Key(out, c, 0);
    }
}

// A key pressed together with Alt and/or Ctrl.
void ChordKey(std::vector<Event>& out, uint32_t cp, const Mods& m) {
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    if (m.alt) {
        if (cp >= 'a' && cp <= 'z') return Key(out, 0, kLetterScan[cp - 'a']);
        if (cp >= '1' && cp <= '9') return Key(out, 0, static_cast<uint8_t>(120 + cp - '1'));
        if (cp == '0') return Key(out, 0, 129);
        if (cp == '-') return Key(out, 0, 130);
        if (cp == '=') return Key(out, 0, 131);
        if (cp == 13) return Key(out, 0, 28);
        if (cp == 9) return Key(out, 0, 165);
        if (cp == 127 || cp == 8) return Key(out, 0, 14);
        if (cp == 27) return Key(out, 0, 1);
        return CharKey(out, cp);  // no Alt code on the PC: the character itself
    }
    if (cp >= 'a' && cp <= 'z') return ControlKey(out, static_cast<uint8_t>(cp - 'a' + 1));
    switch (cp) {
        case '@': case '2': return ControlKey(out, 0);
        case '[': return ControlKey(out, 27);
        case '\\': return Key(out, 28, 43);
        case ']': return Key(out, 29, 27);
        case '^': case '6': return Key(out, 30, 7);
        case '_': case '-': return Key(out, 31, 12);
        case ' ': return Key(out, ' ', 57);
        case 13: return Key(out, 10, 28);
        case 9: return Key(out, 0, 148);
        case 127: case 8: return Key(out, 127, 14);
        case 27: return Key(out, 27, 1);
        default: return CharKey(out, cp);
    }
}

// ESC and a printable character: Alt with that key, marked with the
// character, so that a text field can take it as Esc followed by it.
void AltKey(std::vector<Event>& out, uint8_t c) {
    const size_t before = out.size();
    ChordKey(out, c, ModsFrom(3));
    if (out.size() > before) out.back().afterEsc = c;
}

// Length of the UTF-8 sequence that starts with b; 0 for a stray byte.
size_t Utf8Length(unsigned char b) {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b < 0xE0) return 2;
    if (b >= 0xE0 && b < 0xF0) return 3;
    if (b >= 0xF0 && b < 0xF5) return 4;
    return 0;
}

// Parameters of a CSI sequence: fields split by ';', sub-fields by ':';
// -1 where a value was left out.
struct Params {
    std::vector<std::vector<int>> fields;
    int At(size_t field, size_t sub = 0, int fallback = -1) const {
        if (field >= fields.size() || sub >= fields[field].size() || fields[field][sub] < 0) return fallback;
        return fields[field][sub];
    }
};

Params ParseParams(std::string_view text) {
    Params p;
    p.fields.emplace_back();
    p.fields.back().push_back(-1);
    for (char c : text) {
        if (c == ';') {
            p.fields.emplace_back();
            p.fields.back().push_back(-1);
        } else if (c == ':') {
            p.fields.back().push_back(-1);
        } else if (c >= '0' && c <= '9') {
            int& v = p.fields.back().back();
            if (v < 0) v = 0;
            if (v < 1'000'000) v = v * 10 + (c - '0');
        }
    }
    return p;
}

void Mouse(std::vector<Event>& out, int column, int row) {
    Event e;
    e.kind = EventKind::Mouse;
    e.column = column;
    e.row = row;
    e.buttons = g.buttons;
    out.push_back(e);
}

uint16_t ButtonBit(int button) { return button == 0 ? 1 : button == 1 ? 4 : 2; }

// Shared by the SGR and the legacy mouse encodings.
void MouseReport(std::vector<Event>& out, int code, int column, int row, bool release) {
    if (code & 64) return;  // wheel: the PC mouse had none
    int button = code & 3;
    if (code & 32) {
        if (button == 3) g.buttons = 0;  // moving with nothing held
    } else if (release || button == 3) {
        g.buttons = button == 3 ? 0 : g.buttons & ~ButtonBit(button);
    } else {
        // A press of a button held already: its release was lost, and the
        // press must still be seen as one.
        if (g.buttons & ButtonBit(button)) {
            g.buttons &= ~ButtonBit(button);
            Mouse(out, column, row);
        }
        g.buttons |= ButtonBit(button);
    }
    Mouse(out, column, row);
}

int TildeKey(int number) {
    switch (number) {
        case 1: case 7: return kHome;
        case 2: return kIns;
        case 3: return kDel;
        case 4: case 8: return kEnd;
        case 5: return kPgUp;
        case 6: return kPgDn;
        case 11: case 12: case 13: case 14: case 15: return kF1 + number - 11;
        case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + number - 17;
        case 23: case 24: return kF1 + 10 + number - 23;
        default: return -1;
    }
}

int LetterKey(char final) {
    switch (final) {
        case 'A': return kUp;
        case 'B': return kDown;
        case 'C': return kRight;
        case 'D': return kLeft;
        case 'H': return kHome;
        case 'F': return kEnd;
        case 'P': return kF1;
        case 'Q': return kF1 + 1;
        case 'R': return kF1 + 2;
        case 'S': return kF1 + 3;
        default: return -1;
    }
}

void ModifierKey(std::vector<Event>& out, uint8_t bit, bool pressed) {
    Event e;
    e.kind = EventKind::Modifier;
    e.shiftBit = bit;
    e.pressed = pressed;
    out.push_back(e);
}

// "CSI code ; mods:event ; text u" of the kitty keyboard protocol.
void KittyKey(std::vector<Event>& out, const Params& p) {
    int code = p.At(0, 0, 0);
    Mods m = ModsFrom(p.At(1, 0, 1));
    int type = p.At(1, 1, 1);
    bool pressed = type != 3;
    switch (code) {
        case 57441: return ModifierKey(out, kShiftLeft, pressed);
        case 57447: return ModifierKey(out, kShiftRight, pressed);
        case 57442: case 57448: return ModifierKey(out, kShiftCtrl, pressed);
        case 57443: case 57449: case 57453: return ModifierKey(out, kShiftAlt, pressed);
        default: break;
    }
    if (!pressed) return;
    if (code >= 57358 && code <= 57363) return;  // lock keys, print, pause, menu
    Reconcile(out, m);
    if (code >= 57399 && code <= 57426) {
        static constexpr std::array<int, 10> kPadKeys = {kLeft, kRight, kUp, kDown, kPgUp,
                                                         kPgDn, kHome, kEnd, kIns, kDel};
        if (code >= 57417) return ExtendedKey(out, kPadKeys[code - 57417], m);
        if (code == 57414) return ControlKey(out, m.ctrl ? 10 : 13);
        static constexpr std::string_view kPadChars = "0123456789./*-+\0=,";
        uint32_t c = static_cast<unsigned char>(kPadChars[code - 57399]);
        if (c) CharKey(out, c);
        return;
    }
    if (code >= 57344 && code <= 63743) return;  // other keys the PC did not have
    switch (code) {
        case 27: return m.alt ? Key(out, 0, 1) : ControlKey(out, 27);
        case 13: case 9: case 127: case 8:
            if (m.alt || m.ctrl) return ChordKey(out, static_cast<uint32_t>(code), m);
            if (code == 9 && m.shift) return Key(out, 0, 15);
            return ControlKey(out, static_cast<uint8_t>(code));
        default: break;
    }
    if (m.alt || m.ctrl) return ChordKey(out, static_cast<uint32_t>(code), m);
    if (p.fields.size() > 2 && p.At(2) > 0) {
        for (int cp : p.fields[2])
            if (cp > 0) CharKey(out, static_cast<uint32_t>(cp));
        return;
    }
    uint32_t cp = static_cast<uint32_t>(code);
    bool upper = m.shift != m.caps;
    if (cp >= 'a' && cp <= 'z' && upper) cp -= 'a' - 'A';
    CharKey(out, cp);
}

// One CSI sequence from s (which starts with ESC [); returns the bytes
// used, 0 when it is not complete yet.
size_t ParseCsi(std::string_view s, std::vector<Event>& out, bool force) {
    if (s.size() < 3) {
        if (!force) return 0;
        ControlKey(out, 27);
        CharKey(out, '[');
        return 2;
    }
    if (s[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
        if (s.size() < 4) return force ? 3 : 0;
        if (s[3] >= 'A' && s[3] <= 'E') ExtendedKey(out, kF1 + (s[3] - 'A'), {});
        return 4;
    }
    if (s[2] == 'M') {  // legacy mouse: three bytes follow
        if (s.size() < 6) return force ? s.size() : 0;
        int code = static_cast<unsigned char>(s[3]) - 32;
        MouseReport(out, code, static_cast<unsigned char>(s[4]) - 32, static_cast<unsigned char>(s[5]) - 32,
                    (code & 3) == 3);
        return 6;
    }
    size_t j = 2;
    char marker = 0;
    if (s[j] == '<' || s[j] == '=' || s[j] == '>' || s[j] == '?') marker = s[j++];
    size_t paramStart = j;
    while (j < s.size() && s[j] >= 0x30 && s[j] <= 0x3F) ++j;
    size_t paramEnd = j;
    while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
    if (j >= s.size()) {
        if (force || s.size() > 64) return s.size();  // broken or garbage: drop it
        return 0;
    }
    char final = s[j];
    if (final < 0x40 || final > 0x7E) return j;  // malformed: drop what came before
    Params p = ParseParams(s.substr(paramStart, paramEnd - paramStart));
    size_t used = j + 1;

    if (marker == '?') {
        if (final == 'u') {
            Event e;
            e.kind = EventKind::KittyFlags;
            e.flags = p.At(0, 0, 0);
            out.push_back(e);
        } else if (final == 'c') {
            Event e;
            e.kind = EventKind::DeviceReply;
            for (size_t k = 1; k < p.fields.size(); ++k) e.sixel = e.sixel || p.At(k) == 4;
            out.push_back(e);
        }
        return used;
    }
    if (marker == '<') {
        if (final == 'M' || final == 'm') MouseReport(out, p.At(0, 0, 0), p.At(1, 0, 1), p.At(2, 0, 1), final == 'm');
        return used;
    }
    if (marker) return used;

    Mods m = ModsFrom(p.At(1, 0, -1));
    bool release = p.At(1, 1, 1) == 3;
    switch (final) {
        case 'O': {
            Event e;
            e.kind = EventKind::FocusLost;
            out.push_back(e);
            return used;
        }
        case 'I': {
            Event e;
            e.kind = EventKind::FocusGained;
            out.push_back(e);
            return used;
        }
        case 'u': KittyKey(out, p); return used;
        case 'Z':
            if (!release) Key(out, 0, 15);
            return used;
        case '~': {
            int number = p.At(0, 0, 0);
            if (number == 200) {
                g.paste = true;
                return used;
            }
            int key = TildeKey(number);
            if (key >= 0 && !release) {
                Reconcile(out, m);
                ExtendedKey(out, key, m);
            }
            return used;
        }
        default: {
            int key = LetterKey(final);
            if (key >= 0 && !release) {
                Reconcile(out, m);
                ExtendedKey(out, key, m);
            }
            return used;
        }
    }
}

// One SS3 sequence (ESC O x, optionally with a modifier digit).
size_t ParseSs3(std::string_view s, std::vector<Event>& out, bool force) {
    size_t j = 2;
    int modifier = -1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') modifier = (modifier < 0 ? 0 : modifier * 10) + (s[j++] - '0');
    if (j >= s.size()) {
        if (!force) return 0;
        if (s.size() == 2) {
            ControlKey(out, 27);
            CharKey(out, 'O');
        }
        return s.size();
    }
    char final = s[j];
    Mods m = ModsFrom(modifier);
    int key = LetterKey(final);
    if (key >= 0) {
        ExtendedKey(out, key, m);
    } else if (final == 'M') {
        ControlKey(out, 13);  // keypad Enter in application mode
    } else if (j == 2) {
        // No key sends this: Alt+O (or Esc and "O", as "Ordner" typed after
        // an Esc arrives through a multiplexer); what follows is a key of
        // its own.
        AltKey(out, 'O');
        return 2;
    }
    return j + 1;
}

// "ESC _ G ... ; OK ESC \", the kitty graphics answer; 0 while it is not
// complete.  Forced, a lone "ESC _" is Alt and the underscore.
size_t ParseGraphicsReply(std::string_view s, std::vector<Event>& out, bool force) {
    if (s.size() < 3) return 0;
    size_t end = s.find("\x1b\\", 2);
    if (end == std::string_view::npos) {
        if (force || s.size() > 256) return s.size();  // broken: drop it
        return 0;
    }
    std::string_view body = s.substr(3, end - 3);
    Event e;
    e.kind = EventKind::GraphicsReply;
    size_t semicolon = body.find(';');
    e.ok = semicolon != std::string_view::npos && body.substr(semicolon + 1) == "OK";
    out.push_back(e);
    return end + 2;
}

size_t ParsePasted(std::string_view s, std::vector<Event>& out, bool force) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == kEsc) {
        if (s.substr(0, kPasteEnd.size()) == kPasteEnd) {
            g.paste = false;
            return kPasteEnd.size();
        }
        if (s.size() < kPasteEnd.size() && kPasteEnd.substr(0, s.size()) == s) return force ? s.size() : 0;
        return 1;
    }
    // Pasted text is text: line breaks, tabs and other controls never
    // confirm or leave a dialog.
    if (c < 0x20 || c == 0x7F) return 1;
    size_t len = Utf8Length(c);
    if (len == 0) return 1;
    if (s.size() < len) return force ? s.size() : 0;
    size_t i = 0;
    CharKey(out, DecodeUtf8(s.substr(0, len), i), true);
    return len;
}

size_t ParseOne(std::string_view s, std::vector<Event>& out, bool force) {
    if (g.paste) return ParsePasted(s, out, force);
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == kEsc) {
        if (s.size() == 1) {
            if (!force) return 0;
            ControlKey(out, 27);
            return 1;
        }
        unsigned char next = static_cast<unsigned char>(s[1]);
        if (next == '[') return ParseCsi(s, out, force);
        if (next == '_' && (s.size() < 3 || s[2] == 'G')) {
            size_t used = ParseGraphicsReply(s, out, force);
            if (used) return used;
            if (!force) return 0;
        }
        if (next == 'O') return ParseSs3(s, out, force);
        if (next == 13 || next == 9 || next == 127 || next == 8) {
            ChordKey(out, next, ModsFrom(3));
            return 2;
        }
        if (next > 0x20 && next < 0x7F) {  // Alt+key sends ESC before the key
            AltKey(out, next);
            return 2;
        }
        ControlKey(out, 27);
        return 1;
    }
    if (c < 0x20 || c == 0x7F) {
        ControlKey(out, c);
        return 1;
    }
    size_t len = Utf8Length(c);
    if (len == 0) return 1;
    if (s.size() < len) return force ? s.size() : 0;
    size_t i = 0;
    CharKey(out, DecodeUtf8(s.substr(0, len), i));
    return len;
}

uint64_t PendingDeadline() {
    if (g.pending.empty()) return 0;
    bool loneEsc = g.pending.size() == 1 && g.pending[0] == kEsc && !g.paste;
    return g.pendingSince + (loneEsc ? kLoneEscMicros : kSequenceMicros);
}

void Drain(uint64_t now, std::vector<Event>& out, bool force) {
    size_t i = 0;
    while (i < g.pending.size()) {
        size_t used = ParseOne(std::string_view(g.pending).substr(i), out, force);
        if (used == 0) break;
        i += used;
        force = false;  // only the sequence that timed out is forced
    }
    g.pending.erase(0, i);
    // What is left arrived with the latest bytes; a sequence that merely
    // grew keeps the clock of its first byte.
    if (!g.pending.empty() && i > 0) g.pendingSince = now;
}

}  // namespace

void Reset() { g = ParserState{}; }

void Feed(std::string_view bytes, uint64_t nowMicros, std::vector<Event>& out) {
    if (g.pending.empty()) g.pendingSince = nowMicros;
    g.lastInput = nowMicros;
    g.pending.append(bytes);
    Drain(nowMicros, out, false);
}

void Expire(uint64_t nowMicros, std::vector<Event>& out) {
    while (!g.pending.empty() && nowMicros >= PendingDeadline()) Drain(nowMicros, out, true);
    // A paste whose end marker never comes (a terminal that lost it, a
    // program that sent the start marker) must not swallow every later key.
    if (g.paste && nowMicros >= g.lastInput + kPasteQuietMicros) g.paste = false;
}

uint64_t Deadline() {
    uint64_t pending = PendingDeadline();
    uint64_t paste = g.paste ? g.lastInput + kPasteQuietMicros : 0;
    if (!pending || !paste) return pending | paste;
    return pending < paste ? pending : paste;
}

bool Pending() { return !g.pending.empty(); }

}  // namespace platform::terminal::parser
