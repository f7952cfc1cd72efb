// The platform for tests: everything in memory, input scripted on a virtual
// clock, every wait and busy poll advancing that clock instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/Platform.h"

namespace platform::headless {

// Thrown by Terminate: the program has ended with this code.
struct ProgramEnded {
    int code;
};

// Thrown when the program keeps polling long after the last scripted event:
// a test whose script does not lead to the end it expects.
struct Stalled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SoundEvent {
    uint64_t micros;
    uint16_t hz;  // 0 = silence
};

class HeadlessBackend final : public Backend {
public:
    HeadlessBackend();
    ~HeadlessBackend() override;

    // Installs itself and resets the machine (clock, script, video, input,
    // console, run time) to power-on.
    void Activate();

    Facts& facts() { return facts_; }
    void SetStartTime(const LocalTime& t) { start_ = t; }

    // ---- script, times in virtual milliseconds since start ----
    void KeyAt(double ms, uint8_t ascii, uint8_t scan = 0);
    void ExtendedKeyAt(double ms, uint8_t scan) { KeyAt(ms, 0, scan); }
    // A key as a terminal delivers Alt with the character c, or an Esc with
    // c close behind it: the two bytes ESC and c, read as one Alt key.
    void KeyAfterEscAt(double ms, uint8_t ascii, uint8_t scan, uint8_t c);
    // One key per millisecond from ms on.
    void TypeAt(double ms, const std::string& cp437);
    // The same keys as a terminal's paste delivers them: marked as pasted.
    void PasteAt(double ms, const std::string& cp437);
    void ShiftAt(double ms, uint8_t flags);
    // Driver units (8 per cell); buttons bit 0 left.
    void MouseAt(double ms, uint16_t x, uint16_t y, uint16_t buttons);
    // The terminal's window loses or gets back the keyboard focus.
    void FocusChangeAt(double ms);
    // Runs fn at that virtual time, between two polls or inside a wait.
    void CallAt(double ms, std::function<void()> fn);

    // Runs the program until it ends; returns its exit code.
    int Run(const std::function<void()>& program);

    double NowMs() const { return static_cast<double>(now_) / 1000.0; }
    const std::vector<SoundEvent>& sounds() const { return sounds_; }
    uint64_t waitedMicros() const { return waited_; }

    // What the graphics initialisation finds (0, or a negative code).
    void SetGraphicsResult(int result) { graphicsResult_ = result; }
    // The pictures handed over while graphics mode was on, the newest last,
    // and how often graphics mode was switched on and off.
    const std::vector<graphics::FramePtr>& graphicsFrames() const { return frames_; }
    int graphicsSessions() const { return graphicsOn_; }
    int graphicsReturns() const { return graphicsOff_; }

    // Virtual time the program may poll past the last event before Stalled.
    void SetStallLimitMs(double ms) { stallLimit_ = static_cast<uint64_t>(ms * 1000); }

    // Backend
    const Facts& StartFacts() const override { return facts_; }
    uint64_t NowMicros() override { return now_; }
    void Wait(uint64_t micros) override;
    void Pump() override;
    LocalTime Now() override;
    void Sound(uint16_t hz) override { sounds_.push_back({now_, hz}); }
    void NoSound() override { sounds_.push_back({now_, 0}); }
    int GraphicsDetect() override { return graphicsResult_; }
    void GraphicsMode(bool on) override { ++(on ? graphicsOn_ : graphicsOff_); }
    void GraphicsFrame(graphics::FramePtr frame) override { frames_.push_back(std::move(frame)); }
    void Shutdown() override {}
    [[noreturn]] void Terminate(int code) override;

private:
    void Advance(uint64_t micros, bool polling);
    void KeysAt(double ms, const std::string& cp437, bool pasted);
    void Schedule(double ms, std::function<void()> fn);

    Facts facts_;
    LocalTime start_;
    uint64_t now_ = 0;
    uint64_t waited_ = 0;
    uint64_t lastEvent_ = 0;
    uint64_t lastWait_ = 0;
    uint64_t stallLimit_ = 600'000'000;  // ten virtual minutes
    uint64_t sequence_ = 0;
    std::multimap<std::pair<uint64_t, uint64_t>, std::function<void()>> events_;
    std::vector<SoundEvent> sounds_;
    int graphicsResult_ = 0;
    int graphicsOn_ = 0, graphicsOff_ = 0;
    std::vector<graphics::FramePtr> frames_;
};

}  // namespace platform::headless
