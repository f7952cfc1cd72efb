// What the two directions of the fused chain share: the cipher's fixed
// numbers, big-endian words and the progress driver.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "passes/PassFrame.h"

namespace passes::fused {

// The bit-text has two characters only; codes 256-3000 are handed out as
// LZW strings are added, and the table freezes once 3000 is taken.
inline constexpr int16_t kLastCode = 3000;
inline constexpr int kTableSize = kLastCode + 1;
inline constexpr int16_t kZero = '0', kOne = '1';
inline constexpr uint8_t kEndOfText = 0x1A;
inline constexpr int kOutOfMemory = 203;  // the run time's number

inline uint64_t LoadBigEndian(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return __builtin_bswap64(x);
}
inline void StoreBigEndian(uint8_t* p, uint64_t x) {
    x = __builtin_bswap64(x);
    std::memcpy(p, &x, 8);
}
// The top n bits (n at most 64).
inline uint64_t TopBits(unsigned n) { return n == 0 ? 0 : ~uint64_t{0} << (64 - n); }

// One display step per block of input, and only when the display wants it.
class Progress {
public:
    Progress(const ProgressDisplay* display, Direction direction, uint64_t total)
        : display_(display), pass_{direction, 0}, total_(total) {
        if (display_) display_->OpenProgress(pass_);
    }
    void Step(uint64_t done) {
        if (!display_ || done < quiet_ || total_ == 0) return;
        const uint64_t shown = std::min(done, total_);
        display_->StepProgress(shown, total_, 100.0 * static_cast<double>(shown) / static_cast<double>(total_));
        quiet_ = display_->QuietUntil ? display_->QuietUntil() : 0;
    }
    void Finish() {
        if (display_) display_->FinishProgress(pass_);
        display_ = nullptr;
    }
    ~Progress() {
        if (display_) display_->AbandonProgress();
    }

private:
    const ProgressDisplay* display_;
    PassName pass_;
    uint64_t total_;
    uint64_t quiet_ = 0;
};

}  // namespace passes::fused
