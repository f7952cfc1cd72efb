/*
 * Scripted actions wait in events_ as closures ordered by due time, and Advance, the one place
 * where now_ moves forward, runs those that have come due. The program reaches Advance through
 * Wait, with the length it asks for, or through Pump, with a small fixed step. Activate empties
 * the script, so it has to come before the scheduling calls. Ending travels as an exception:
 * Terminate throws ProgramEnded and Run turns it into the exit code.
 */
#include "platform/headless/Headless.h"

#include <algorithm>

#include "platform/Console.h"
#include "platform/Input.h"
#include "platform/Runtime.h"
#include "platform/Video.h"

namespace platform::headless {
namespace {

// One busy-loop poll costs this much virtual time, so that loops waiting for
// a scripted release move the clock forward.
constexpr uint64_t kPollMicros = 100;

// Day of the week, 0 = Sunday (Sakamoto's method).
uint8_t DayOfWeek(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, which puts the leap day last: 1 March 2024
    // gives 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
    if (m < 3) y -= 1;
    return static_cast<uint8_t>((y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7);
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

HeadlessBackend::HeadlessBackend() { facts_.programPath = "/usr/local/bin/brevalor"; }

HeadlessBackend::~HeadlessBackend() {
    // A backend installed since then stays in place.
    if (&Current() == this) Install(nullptr);
}

void HeadlessBackend::Activate() {
    Install(this);
    // start_, facts_ and stallLimit_ keep their values and may be set beforehand; a graphics
    // result has to be set afterwards.
    now_ = waited_ = lastEvent_ = lastWait_ = 0;
    events_.clear();
    sounds_.clear();
    graphicsResult_ = 0;
    graphicsOn_ = graphicsOff_ = 0;
    frames_.clear();
    graphics::ResetGraphics();
    ResetVideo();
    ResetInput();
    console::Reset();
    ResetRuntime();
}

void HeadlessBackend::Schedule(double ms, std::function<void()> fn) {
    auto at = static_cast<uint64_t>(ms * 1000.0 + 0.5);
    // The sequence number makes events due at the same microsecond run in the order they were
    // scheduled.
    events_.emplace(std::make_pair(at, sequence_++), std::move(fn));
    if (at > lastEvent_) lastEvent_ = at;
}

void HeadlessBackend::KeyAt(double ms, uint8_t ascii, uint8_t scan) {
    Schedule(ms, [ascii, scan] { PushKey(ascii, scan); });
}

void HeadlessBackend::KeyAfterEscAt(double ms, uint8_t ascii, uint8_t scan, uint8_t c) {
    Schedule(ms, [ascii, scan, c] { PushKey(ascii, scan, false, c); });
}

void HeadlessBackend::KeysAt(double ms, const std::string& cp437, bool pasted) {
    for (size_t i = 0; i < cp437.size(); ++i) {
        auto ascii = static_cast<uint8_t>(cp437[i]);
        Schedule(ms + static_cast<double>(i), [ascii, pasted] { PushKey(ascii, 0, pasted); });
    }
}

void HeadlessBackend::TypeAt(double ms, const std::string& cp437) { KeysAt(ms, cp437, false); }
void HeadlessBackend::PasteAt(double ms, const std::string& cp437) { KeysAt(ms, cp437, true); }

void HeadlessBackend::FocusChangeAt(double ms) {
    Schedule(ms, [] { FeedFocusChange(); });
}

void HeadlessBackend::ShiftAt(double ms, uint8_t flags) {
    Schedule(ms, [flags] { SetShiftFlags(flags); });
}

void HeadlessBackend::MouseAt(double ms, uint16_t x, uint16_t y, uint16_t buttons) {
    Schedule(ms, [x, y, buttons] { FeedMouse(x, y, buttons); });
}

void HeadlessBackend::CallAt(double ms, std::function<void()> fn) { Schedule(ms, std::move(fn)); }

void HeadlessBackend::Advance(uint64_t micros, bool polling) {
    // The clock takes the whole step first: an event due 10 ms into a 50 ms wait already sees the
    // time at the wait's end.
    now_ += micros;
    while (!events_.empty() && events_.begin()->first.first <= now_) {
        // Taken out of the map before the call, because fn may itself schedule events or advance
        // the clock and must not be found again.
        auto fn = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        fn();
    }
    // Only polling can stall; a long wait is the program's own business.
    const uint64_t lastActivity = std::max(lastEvent_, lastWait_);
    // With the last event at 2 s and the limit at 600 s, polling throws once the clock is past 602
    // s.
    if (polling && events_.empty() && now_ > lastActivity + stallLimit_)
        throw Stalled("program still polling " + std::to_string((now_ - lastActivity) / 1000) +
                      " ms after the last scripted event");
}

void HeadlessBackend::Wait(uint64_t micros) {
    waited_ += micros;
    Advance(micros, false);
    // Read after Advance, so that the stall limit counts from the end of the wait.
    lastWait_ = now_;
    graphics::Poll();
}

void HeadlessBackend::Pump() {
    Advance(kPollMicros, true);
    graphics::Poll();
}

LocalTime HeadlessBackend::Now() {
    LocalTime t = start_;
    uint64_t hundredths = now_ / 10000;
    // Hundredths since the start day's midnight, 8640000 to a day: 23:59:59.50 plus one second is
    // 8640050, hence one day and 00:00:00.50.
    uint64_t total = ((uint64_t{t.hour} * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths + hundredths;
    uint64_t days = total / 8640000;
    total %= 8640000;
    t.hundredths = static_cast<uint8_t>(total % 100);
    total /= 100;
    t.second = static_cast<uint8_t>(total % 60);
    total /= 60;
    t.minute = static_cast<uint8_t>(total % 60);
    t.hour = static_cast<uint8_t>(total / 60);
    int y = t.year, m = t.month, d = t.day;
    for (; days > 0; --days) {
        if (++d > DaysInMonth(y, m)) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint8_t>(m);
    t.day = static_cast<uint8_t>(d);
    // Worked out from the final date; the weekday in start_ is not used.
    t.dayOfWeek = DayOfWeek(y, m, d);
    return t;
}

void HeadlessBackend::Terminate(int code) { throw ProgramEnded{code}; }

int HeadlessBackend::Run(const std::function<void()>& program) {
    try {
        // Stalled is not caught here and reaches the caller of Run.
        program();
    } catch (const ProgramEnded& end) {
        return end.code;
    }
    // Falling off the end of the program body is a normal end.
    try {
        // Needs a try of its own, as the handler above covers only what program() throws.
        Halt(0);
    } catch (const ProgramEnded& end) {
        return end.code;
    }
}

}  // namespace platform::headless
