/*
 * Forwards time, waiting, sound and start-up facts to whichever backend is installed, through one
 * pointer that is never null. The fact functions read the backend's Facts on each call, so their
 * answers change when another backend is installed.
 */
#include "platform/Platform.h"

#include <cstdlib>

namespace platform {
namespace {

// In place before start-up and after shutdown, so that no call ever lands on
// a terminal that is gone.  Time still runs, so that waits terminate.
class NullBackend final : public Backend {
public:
    const Facts& StartFacts() const override { return facts_; }
    uint64_t NowMicros() override { return now_; }
    // Returns at once and only moves the clock on.
    void Wait(uint64_t micros) override { now_ += micros; }
    // Each pump counts as 100 microseconds, so a loop that polls until 100,000 have passed ends
    // after 1,000 calls.
    void Pump() override { now_ += 100; }
    LocalTime Now() override { return {}; }
    void Sound(uint16_t) override {}
    void NoSound() override {}
    void Shutdown() override {}
    [[noreturn]] void Terminate(int code) override { std::exit(code); }

private:
    Facts facts_;
    uint64_t now_ = 0;
};

NullBackend g_null;
Backend* g_current = &g_null;

}  // namespace

// The backend replaced is neither shut down nor deleted; the caller must keep the new one alive
// while it is installed.
void Install(Backend* backend) { g_current = backend ? backend : &g_null; }
Backend& Current() { return *g_current; }

uint64_t NowMicros() { return g_current->NowMicros(); }
void WaitMicros(uint64_t micros) { g_current->Wait(micros); }
LocalTime Now() { return g_current->Now(); }
void Refresh() { g_current->Refresh(); }

const Facts& StartFacts() { return g_current->StartFacts(); }
uint8_t BiosVideoMode() { return StartFacts().biosVideoMode; }
uint8_t ScreenColumns() { return StartFacts().screenColumns; }

uint8_t DisplayCombination(uint8_t& bl) {
    const Facts& f = StartFacts();
    // Unless AL is 1Ah, bl keeps what the caller put there; EgaInformation treats bh likewise
    // without an EGA BIOS.
    if (f.displayCombinationAL == 0x1A) bl = f.displayCombinationBL;
    return f.displayCombinationAL;
}

bool EgaInformation(uint8_t& bh) {
    const Facts& f = StartFacts();
    if (f.egaBios) bh = f.egaBH;
    return f.egaBios;
}

uint8_t FontHeight() { return StartFacts().fontHeight; }
uint16_t EquipmentWord() { return StartFacts().equipment; }
uint16_t ConsoleRecordedMode() { return StartFacts().consoleMode; }

void WindowsMultiplex(uint16_t& ax, uint16_t& bx) {
    ax = StartFacts().multiplexAX;
    bx = StartFacts().multiplexBX;
}

void DosVersion(uint8_t& major, uint8_t& minor) {
    major = StartFacts().dosMajor;
    minor = StartFacts().dosMinor;
}

// The reference leads into the backend's own facts, so it must not outlive that backend.
const std::string& ProgramPath() { return StartFacts().programPath; }
uint32_t LargestFreeBlock() { return StartFacts().largestFreeBlock; }

void Sound(uint16_t hz) { g_current->Sound(hz); }
void NoSound() { g_current->NoSound(); }

}  // namespace platform
