// The platform for users: the text page in a real terminal, keys and mouse
// from it, time from the system clock.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace platform::terminal {

// The kitty keyboard flags pushed where the terminal speaks the protocol:
// disambiguate, event types, all keys as escape codes, associated text.
inline constexpr int kKittyFlags = 1 | 2 | 8 | 16;

class TerminalBackend final : public Backend {
public:
    // Sets the terminal up when standard input and output are terminals;
    // otherwise changes nothing and reports a video mode the toolkit refuses.
    TerminalBackend(int argc, char** argv);
    ~TerminalBackend() override;
    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;

    const Facts& StartFacts() const override { return facts_; }
    uint64_t NowMicros() override;
    void Wait(uint64_t micros) override;
    void Pump() override;
    LocalTime Now() override;
    void Refresh() override;
    int GraphicsDetect() override;
    void GraphicsMode(bool on) override;
    void GraphicsFrame(std::shared_ptr<const graphics::Frame> frame) override;
    void Sound(uint16_t hz) override;
    void NoSound() override;
    void Shutdown() override;
    [[noreturn]] void Terminate(int code) override;

private:
    Facts facts_;
};

}  // namespace platform::terminal
