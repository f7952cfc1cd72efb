// A small program on the terminal backend for end-to-end tests of the
// terminal itself: draws a page, writes every key, shift flag change and
// mouse change to a log file, and ends in the way a key asks for.
//
//   terminal_driver LOG
//   keys: F5 ends normally, F6 ends with run-time error 203, F7 throws,
//   F8 aborts, F9 waits 3 s (taking input meanwhile); all are logged.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Input.h"
#include "platform/Runtime.h"
#include "platform/Video.h"
#include "platform/terminal/Terminal.h"

namespace {

FILE* g_log = nullptr;

void Put(int row, int column, uint8_t attr, const std::string& utf8) {
    uint8_t* page = platform::VideoMemory(platform::VisibleSegment());
    std::string cp = platform::Cp437(utf8);
    for (size_t i = 0; i < cp.size() && column + static_cast<int>(i) < 80; ++i) {
        int at = (row * 80 + column + static_cast<int>(i)) * 2;
        page[at] = static_cast<uint8_t>(cp[i]);
        page[at + 1] = attr;
    }
}

void DrawPage() {
    for (int row = 4; row < 24; ++row) Put(row, 0, 0x1F, std::string(80, ' '));
    Put(4, 2, 0x1E, "Terminal-Treiber: Tasten, Maus und Farben");
    for (int colour = 0; colour < 16; ++colour) {
        std::string label(3, ' ');
        label[1] = static_cast<char>('0' + colour % 10);
        Put(6, 2 + colour * 4, static_cast<uint8_t>(colour << 4 | (15 - colour)), label);
    }
    // A thin frame from redefined glyphs, as the toolkit loads them.
    static const uint8_t bitmap[16] = {};
    platform::LoadUserGlyph(201, bitmap, "\u250F");
    platform::LoadUserGlyph(187, bitmap, "\u2513");
    Put(8, 2, 0x4F, "\u2554\u2550\u2550\u2557 umlaute: äöüß ÄÖÜ");
    Put(10, 2, 0x70, "[ Knopf ]");
    Put(22, 2, 0x1F, "F5 beendet, F6 Laufzeitfehler, F7 Ausnahme, F8 Abbruch, F9 warten");
}

void Log(const std::string& line) {
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

}  // namespace

int main(int argc, char** argv) {
    platform::terminal::TerminalBackend terminal(argc, argv);
    platform::Install(&terminal);
    platform::SetCommandLine(argc, argv);
    g_log = std::fopen(argc > 1 ? argv[1] : "/dev/null", "w");
    if (!g_log) g_log = stderr;
    uint8_t mode = platform::BiosVideoMode();
    if (mode != 3 && mode != 7) {
        platform::console::WriteLn("Wrong video mode");
        platform::Halt(0);
    }
    platform::console::WriteLn(platform::Cp437("Treiber-Banner 1: Grüße"));
    platform::console::WriteLn("Treiber-Banner 2");
    platform::SetBlinkBit(false);
    DrawPage();
    platform::MouseReset();
    platform::MouseShow();
    Log("ready mode " + std::to_string(mode));

    uint8_t shift = 0;
    uint16_t mx = 0xFFFF, my = 0xFFFF, mb = 0xFFFF;
    for (;;) {
        if (platform::KeyWaiting()) {
            uint8_t a = platform::ReadKeyByte();
            uint8_t s = a == 0 ? platform::ReadKeyByte() : 0;
            Log("key " + std::to_string(a) + " " + std::to_string(s));
            Put(20, 2, 0x1F, "letzte Taste: " + std::to_string(a) + " " + std::to_string(s) + "     ");
            switch (a == 0 ? s : 0) {
                case 63: platform::Halt(0);
                case 64: platform::RunError(203);
                case 65: throw std::runtime_error("driver test exception");
                case 66: std::abort();
                case 67: platform::WaitMicros(3'000'000); Log("waited"); break;
                default: break;
            }
        }
        uint8_t flags = platform::ShiftFlags();
        if (flags != shift) {
            shift = flags;
            Log("shift " + std::to_string(flags));
            Put(23, 60, 0x4F, (flags & platform::kShiftAlt) ? " ALT " : "     ");
            Put(23, 66, 0x4F, (flags & platform::kShiftCtrl) ? " STRG " : "      ");
        }
        uint16_t b = platform::MouseButtons();
        if (b != mb || (b && (platform::MouseX() != mx || platform::MouseY() != my))) {
            mb = b;
            mx = platform::MouseX();
            my = platform::MouseY();
            Log("mouse " + std::to_string(mx) + " " + std::to_string(my) + " " + std::to_string(b));
        }
    }
}
