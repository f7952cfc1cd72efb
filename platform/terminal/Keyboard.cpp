#include "platform/terminal/Keyboard.h"

#include <deque>
#include <utility>

#include "platform/Input.h"

namespace platform::terminal::keyboard {
namespace {

struct KeyboardState {
    std::deque<std::pair<uint8_t, uint8_t>> waiting;
    uint8_t held = 0;     // from the modifier keys' own press and release
    uint8_t standIn = 0;  // kShiftAlt or kShiftCtrl while F2 or F3 acts
    uint8_t console = 0;  // the Linux console's shift state
};

KeyboardState g;

// A paste of a whole file must not eat all memory; far beyond any dialog.
constexpr size_t kMaxWaiting = 1u << 20;

}  // namespace

void Reset() { g = KeyboardState{}; }

void Accept(const parser::Event& e) {
    if (e.kind == parser::EventKind::Modifier) {
        if (e.pressed)
            g.held |= e.shiftBit;
        else
            g.held &= static_cast<uint8_t>(~e.shiftBit);
        return;
    }
    if (e.kind != parser::EventKind::Key) return;
    if (ReleaseStandIn()) return;  // the key that lets go is swallowed
    if (e.ascii == 0 && !e.pasted && (e.scan == kAltStandInScan || e.scan == kCtrlStandInScan)) {
        g.standIn = e.scan == kAltStandInScan ? kShiftAlt : kShiftCtrl;
        return;
    }
    if (g.waiting.size() < kMaxWaiting) g.waiting.emplace_back(e.ascii, e.scan);
}

void ReleaseHeld() { g.held = 0; }

bool ReleaseStandIn() {
    bool was = g.standIn != 0;
    g.standIn = 0;
    return was;
}

void SetConsoleFlags(uint8_t flags) { g.console = flags; }

void Deliver() {
    while (!g.waiting.empty() && KeyBufferRoom() > 0) {
        PushKey(g.waiting.front().first, g.waiting.front().second);
        g.waiting.pop_front();
    }
}

uint8_t Flags() { return g.held | g.standIn | g.console; }
size_t Waiting() { return g.waiting.size(); }

}  // namespace platform::terminal::keyboard
