#include "platform/terminal/Keyboard.h"

#include <deque>

#include "platform/Input.h"

namespace platform::terminal::keyboard {
namespace {

struct WaitingKey {
    uint8_t ascii, scan;
    bool pasted;
    uint8_t afterEsc;
};

struct KeyboardState {
    std::deque<WaitingKey> waiting;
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
    // The key that lets go is swallowed; pasted text is kept whole.
    if (ReleaseStandIn() && !e.pasted) return;
    if (e.ascii == 0 && !e.pasted && (e.scan == kAltStandInScan || e.scan == kCtrlStandInScan)) {
        g.standIn = e.scan == kAltStandInScan ? kShiftAlt : kShiftCtrl;
        return;
    }
    if (g.waiting.size() < kMaxWaiting) g.waiting.push_back({e.ascii, e.scan, e.pasted, e.afterEsc});
}

void ReleaseHeld() { g.held = 0; }

bool ReleaseStandIn() {
    bool was = g.standIn != 0;
    g.standIn = 0;
    return was;
}

void SetConsoleFlags(uint8_t flags) { g.console = flags; }

size_t Deliver() {
    size_t delivered = 0;
    for (; !g.waiting.empty() && KeyBufferRoom() > 0; ++delivered) {
        const WaitingKey& k = g.waiting.front();
        PushKey(k.ascii, k.scan, k.pasted, k.afterEsc);
        g.waiting.pop_front();
    }
    return delivered;
}

uint8_t Flags() { return g.held | g.standIn | g.console; }
size_t Waiting() { return g.waiting.size(); }

}  // namespace platform::terminal::keyboard
