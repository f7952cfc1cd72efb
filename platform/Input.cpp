/*
 * Keeps one state for the key queue, shift flags, focus count and mouse. Backends fill it through
 * PushKey, the Set functions and the Feed functions, normally from within Pump, which the main
 * queries call before they look at the state. The functions that peek at the next key or report
 * the driver's state do not pump, so they describe what the last pump left behind.
 */
#include "platform/Input.h"

#include <cstring>
#include <deque>
#include <utility>

#include "platform/Platform.h"

namespace platform {
namespace {

// An ascii of 0 marks an extended key: it takes one place in the queue but is read as two bytes.
// An afterEsc of 0 means that no Esc came with the key.
struct BufferedKey {
    uint8_t ascii, scan;
    bool pasted;
    uint8_t afterEsc;
};

struct InputState {
    std::deque<BufferedKey> keys;
    bool scanPending = false;
    uint8_t pendingScan = 0;
    uint8_t shift = 0;
    uint32_t focusChanges = 0;

    bool mouseInstalled = true;
    int hideCounter = -1;  // the driver starts hidden
    uint16_t x = 0, y = 0, buttons = 0;
    uint16_t xLow = 0, xHigh = 639, yLow = 0, yHigh = 199;
    uint16_t masks[32] = {};
};

InputState& S() {
    static InputState state;
    return state;
}

// The BIOS keyboard buffer holds 15 keys; more are dropped (with a beep on
// real hardware).  A paste therefore cannot flood a choice loop.
constexpr size_t kKeyBufferSize = 15;

uint16_t Clamp(uint16_t v, uint16_t low, uint16_t high) { return v < low ? low : v > high ? high : v; }

}  // namespace

// A scan byte still owed counts as waiting, even with the queue empty.
bool KeyWaiting() {
    Current().Pump();
    return S().scanPending || !S().keys.empty();
}

uint8_t ReadKeyByte() {
    InputState& s = S();
    if (s.scanPending) {
        s.scanPending = false;
        return s.pendingScan;
    }
    // The body is empty because KeyWaiting pumps the backend, which is what fills the queue.
    while (!KeyWaiting()) {
    }
    // Copied, since pop_front destroys the entry.
    const BufferedKey key = s.keys.front();
    s.keys.pop_front();
    // After PushKey(0, 72) this call returns 0 and the next returns 72, without pumping.
    if (key.ascii == 0) {
        s.scanPending = true;
        s.pendingScan = key.scan;
    }
    return key.ascii;
}

bool NextKeyPasted() {
    // The second byte of an extended key belongs to a key already read.
    return !S().scanPending && !S().keys.empty() && S().keys.front().pasted;
}

uint8_t NextKeyAfterEsc() {
    return !S().scanPending && !S().keys.empty() ? S().keys.front().afterEsc : 0;
}

uint8_t ShiftFlags() {
    Current().Pump();
    return S().shift;
}

void PushKey(uint8_t ascii, uint8_t scan, bool pasted, uint8_t afterEsc) {
    if (S().keys.size() < kKeyBufferSize) S().keys.push_back({ascii, scan, pasted, afterEsc});
}
// Cannot wrap below 0, because PushKey alone adds keys and stops at the limit.
size_t KeyBufferRoom() { return kKeyBufferSize - S().keys.size(); }
void SetShiftFlags(uint8_t flags) { S().shift = flags; }
void ClearKeyboard() {
    S().keys.clear();
    // Otherwise the next read would return the second byte of a key that was cleared.
    S().scanPending = false;
}

uint32_t FocusChanges() {
    Current().Pump();
    return S().focusChanges;
}
void FeedFocusChange() { ++S().focusChanges; }

// Puts the pointer in the middle of the full range, even when no mouse is installed; buttons and
// cursor masks are kept.
bool MouseReset() {
    InputState& s = S();
    s.hideCounter = -1;
    s.xLow = 0;
    s.xHigh = 639;
    s.yLow = 0;
    s.yHigh = 199;
    s.x = 320;
    s.y = 100;
    return s.mouseInstalled;
}

void MouseShow() {
    // Stops at 0, so surplus calls are not saved up, while each hide needs its own show: from -2
    // one call gives -1, still hidden.
    if (S().hideCounter < 0) ++S().hideCounter;
}
void MouseHide() { --S().hideCounter; }

uint16_t MouseX() {
    Current().Pump();
    return S().mouseInstalled ? S().x : 0;
}
uint16_t MouseY() {
    Current().Pump();
    return S().mouseInstalled ? S().y : 0;
}
uint16_t MouseButtons() {
    Current().Pump();
    return S().mouseInstalled ? S().buttons : 0;
}

void MouseSetPosition(uint16_t x, uint16_t y) {
    S().x = Clamp(x, S().xLow, S().xHigh);
    S().y = Clamp(y, S().yLow, S().yHigh);
}
void MouseSetRangeX(uint16_t low, uint16_t high) {
    if (low > high) std::swap(low, high);
    S().xLow = low;
    S().xHigh = high;
    // Pulls the pointer into the new range at once: at x = 600, a range of 0 to 319 moves it to
    // 319.
    S().x = Clamp(S().x, low, high);
}
void MouseSetRangeY(uint16_t low, uint16_t high) {
    if (low > high) std::swap(low, high);
    S().yLow = low;
    S().yHigh = high;
    S().y = Clamp(S().y, low, high);
}
void MouseSetGraphicsCursor(uint16_t, uint16_t, const uint16_t masks[32]) {
    // The size is taken from the stored array; the parameter is really a pointer, and its sizeof
    // would be that of a pointer.
    std::memcpy(S().masks, masks, sizeof S().masks);
}

bool MouseInstalled() { return S().mouseInstalled; }
bool MousePointerShown() { return S().mouseInstalled && S().hideCounter == 0; }
void MouseDriverPosition(uint16_t& x, uint16_t& y) {
    x = S().x;
    y = S().y;
}
int MouseHideCounter() { return S().hideCounter; }
void MouseRange(uint16_t& xLow, uint16_t& xHigh, uint16_t& yLow, uint16_t& yHigh) {
    xLow = S().xLow;
    xHigh = S().xHigh;
    yLow = S().yLow;
    yHigh = S().yHigh;
}
const uint16_t* MouseGraphicsMasks() { return S().masks; }

void SetMouseInstalled(bool installed) { S().mouseInstalled = installed; }
void FeedMouse(uint16_t x, uint16_t y, uint16_t buttons) {
    // Stored even while no mouse is installed; MouseX, MouseY and MouseButtons then answer 0.
    S().x = Clamp(x, S().xLow, S().xHigh);
    S().y = Clamp(y, S().yLow, S().yHigh);
    S().buttons = buttons & 7;
}

void ResetInput() { S() = InputState{}; }

}  // namespace platform
