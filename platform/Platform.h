// The PC services the layers above rely on, for Linux.
//
// Everything that is pure state of the emulated machine (text pages, BIOS
// cursor, keyboard buffer, shift flags, mouse driver, ports, glyphs) lives in
// common code in this folder.  A Backend only supplies what depends on where
// the program runs: time, input, the facts found at start, output to a real
// screen and the end of the process.  Exactly one Backend is installed; a
// do-nothing one is in place before start-up and after shutdown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

namespace graphics {
struct Frame;
}

// What the BIOS and DOS would answer at start-up.  Headless tests set these
// freely; the terminal backend derives them from the terminal.
struct Facts {
    uint8_t biosVideoMode = 3;       // INT 10h AH=0Fh, AL
    uint8_t screenColumns = 80;      // INT 10h AH=0Fh, AH
    uint8_t displayCombinationAL = 0x1A;  // INT 10h AX=1A00h: 1Ah when supported
    uint8_t displayCombinationBL = 0x08;  // active display code (8 = VGA colour)
    bool egaBios = true;             // INT 10h AH=12h BL=10h changes BX/CX
    uint8_t egaBH = 0;               // 0 colour, 1 monochrome
    uint8_t fontHeight = 16;         // INT 10h AX=1130h, CL
    uint16_t equipment = 0x0020;     // 0040:0010h; bits 4-5 = 10b: 80x25 colour
    uint16_t consoleMode = 3;        // the console's recorded text mode
    uint16_t multiplexAX = 0x160A;   // INT 2Fh AX=160Ah answer: unchanged = no Windows
    uint16_t multiplexBX = 0;
    uint8_t dosMajor = 7, dosMinor = 10;
    std::string programPath;         // argument 0, full path
    uint32_t largestFreeBlock = 640u * 1024u;
};

struct LocalTime {
    uint16_t year = 2000;
    uint8_t month = 1, day = 1, dayOfWeek = 6;  // 0 = Sunday
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual const Facts& StartFacts() const = 0;

    // Monotonic time in microseconds since some fixed point.
    virtual uint64_t NowMicros() = 0;
    // Waits this long; the screen is brought up to date first.
    virtual void Wait(uint64_t micros) = 0;
    // Called by every input query: take in what has arrived (keys into the
    // keyboard buffer, shift flags, mouse), present output when due.  Busy
    // polling loops call it endlessly, so once nothing has happened for a
    // while it may sleep until input arrives or a timed event is due.
    virtual void Pump() = 0;
    virtual LocalTime Now() = 0;
    // The text page changed outside any wait or poll (a progress line in
    // the middle of a pass): bring the real screen up to date when a frame
    // is due.  Cheap when none is.
    virtual void Refresh() {}

    virtual void Sound(uint16_t hz) = 0;
    virtual void NoSound() = 0;

    // Graphics mode of the progress screen (platform/Graphics.h).  Whether
    // a graphics screen can be shown: 0, or the graphics library's negative
    // code of why not.
    virtual int GraphicsDetect() { return -2; }
    // The text page gives way to the graphics screen (on), or comes back and
    // is repainted in full (off).
    virtual void GraphicsMode(bool /*on*/) {}
    // The newest picture of the graphics screen, at most every 100 ms.
    virtual void GraphicsFrame(std::shared_ptr<const graphics::Frame> /*frame*/) {}

    // Restores whatever the backend changed (terminal modes).  Idempotent.
    virtual void Shutdown() = 0;
    // Ends the process (or the headless run) with this exit code, after the
    // exit-procedure chain has run.
    [[noreturn]] virtual void Terminate(int code) = 0;
};

// Installs a backend (nullptr puts the do-nothing one back).  Not owned.
void Install(Backend* backend);
Backend& Current();

// ---- time -------------------------------------------------------------
uint64_t NowMicros();
void WaitMicros(uint64_t micros);
LocalTime Now();

// The screen is brought up to date when a frame is due (see Backend).
void Refresh();

// ---- DOS and BIOS facts ------------------------------------------------
const Facts& StartFacts();
uint8_t BiosVideoMode();
uint8_t ScreenColumns();
// INT 10h AX=1A00h: returns AL, active display code in bl.
uint8_t DisplayCombination(uint8_t& bl);
// INT 10h AH=12h BL=10h with BX/CX preset; returns true when the BIOS
// changed them (EGA or better), bh then holds 0 colour / 1 mono.
bool EgaInformation(uint8_t& bh);
uint8_t FontHeight();
uint16_t EquipmentWord();
uint16_t ConsoleRecordedMode();
// INT 2Fh AX=160Ah: ax and bx as they come back.
void WindowsMultiplex(uint16_t& ax, uint16_t& bx);
void DosVersion(uint8_t& major, uint8_t& minor);
const std::string& ProgramPath();
uint32_t LargestFreeBlock();

// ---- speaker -----------------------------------------------------------
void Sound(uint16_t hz);
void NoSound();

}  // namespace platform
