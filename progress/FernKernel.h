// The fern's arithmetic: its points one after another, exactly as the
// figure is defined, and many stretches of the sequence side by side,
// which is what the plotter's helper threads spend their time on.
//
// Side by side the arithmetic is the same, operation for operation, so the
// points are the same to the last bit; only the pixel rounding takes a
// shortcut, and only for points in a region the four maps never leave,
// where the shortcut is exact.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Runtime.h"

namespace progress::fern {

// The published coefficients, in the order the maps are tried: the stem,
// the two leaflets and the main map.
struct Map {
    double a, b, c, d, e, f;
};
inline constexpr Map kMaps[4] = {
    {0.00, 0.00, 0.00, 0.16, 0.00, 0.00},
    {0.20, -0.26, 0.23, 0.22, 0.00, 1.60},
    {-0.15, 0.28, 0.26, 0.24, 0.00, 0.44},
    {0.85, 0.04, -0.04, 0.85, 0.00, 1.60},
};
inline constexpr double kProbability[4] = {0.01, 0.07, 0.07, 0.85};

// Map j is taken while the running sum of probabilities is below the drawn
// real r = state / 2^32, so r <= sum(j) chooses j; with r a multiple of
// 2^-32 that is state <= floor(sum(j) x 2^32).
constexpr uint32_t Threshold(int j) {
    double sum = 0;
    for (int k = 0; k <= j; ++k) sum += kProbability[k];
    return static_cast<uint32_t>(sum * 0x1p32);
}
inline constexpr uint32_t kThreshold1 = Threshold(0), kThreshold2 = Threshold(1), kThreshold3 = Threshold(2);
constexpr int MapFor(uint32_t state) { return (state > kThreshold1) + (state > kThreshold2) + (state > kThreshold3); }

// The pixel formula's factors for a screen: maxX div 2 and (maxY - 24) div 2.
struct Scale {
    double halfX, halfY;
    int maxX, maxY;
    double limitX, limitY;  // maxX + 0.5, maxY + 0.5
};
Scale ScaleFor(int maxX, int maxY);

// Where a stretch of the sequence stands: the generator's state before its
// next draw and the point reached.
struct Run {
    uint32_t state = 0;
    double x = 0, y = 0;
};

// Nearest whole number, halves away from zero; exact for the sizes here
// (v minus its truncation is exact).
inline int64_t Round(double v) {
    auto t = static_cast<int64_t>(v);
    double rest = v - static_cast<double>(t);
    return t + (rest >= 0.5) - (rest <= -0.5);
}

// For 1 <= v the nearest whole number, halves up, is the truncation of
// v + 0.5 even where that sum is rounded (it never crosses a whole number);
// the figure's pixels always lie there, the exact rounding takes the rest.
inline bool Plain(double v, double limit) { return v >= 1.0 && v < limit; }
inline int64_t RoundPlain(double v) { return static_cast<int64_t>(v + 0.5); }

// A point's pixel before rounding: column and row.
inline double PixelColumn(double x, const Scale& s) { return (x + 8) * s.halfX * 0.12 + x; }
inline double PixelRow(double y, const Scale& s) { return (15 - y) * s.halfY * 0.1 + y; }

// One step: the next draw, its map, the new point.
inline void Step(Run& r) {
    r.state = platform::NextRandomState(r.state);
    const Map& m = kMaps[MapFor(r.state)];
    double nx = m.a * r.x + m.b * r.y + m.e;
    double ny = m.c * r.x + m.d * r.y + m.f;
    r.x = nx;
    r.y = ny;
}

// count points from run, one after another; sink(px, py) for each, or
// nothing when Sink is Skip.
struct Skip {
    void operator()(int64_t, int64_t) const {}
};
template <class Sink>
void Iterate(Run& run, uint64_t count, const Scale& scale, Sink&& sink) {
    Run r = run;
    for (uint64_t i = 0; i < count; ++i) {
        Step(r);
        double vx = PixelColumn(r.x, scale);
        double vy = PixelRow(r.y, scale);
        if (Plain(vx, scale.limitX) && Plain(vy, scale.limitY)) [[likely]]
            sink(RoundPlain(vx), RoundPlain(vy));
        else
            sink(Round(vx), Round(vy));
    }
    run = r;
}

// Pixels on the screen as bits, one per pixel row by row (the layout of
// platform::graphics::PutPixelMask).
struct MaskSink {
    uint64_t* mask;
    const Scale& scale;
    void operator()(int64_t px, int64_t py) const {
        if (static_cast<uint64_t>(px) > static_cast<uint64_t>(scale.maxX) ||
            static_cast<uint64_t>(py) > static_cast<uint64_t>(scale.maxY))
            return;
        auto i = static_cast<uint64_t>(py) * static_cast<uint64_t>(scale.maxX + 1) + static_cast<uint64_t>(px);
        mask[i / 64] |= uint64_t{1} << (i % 64);
    }
};

// Runs side by side, each a stretch of its own.
inline constexpr int kLanes = 12;

// One thread's means to move lanes on: the pixels they have hit since they
// were last taken, kept as bytes (a store per point, not a read and a write).
class Lanes {
public:
    // Every lane count points further; with plot, their pixels are kept.
    // False, with nothing changed, when plotting from a lane outside the
    // region where the shortcut holds or on a screen it does not fit; the
    // caller then goes one point after another.
    bool Advance(Run (&lanes)[kLanes], uint64_t count, const Scale& scale, bool plot);
    // The kept pixels set in mask (laid out for the scale they were kept
    // for), and forgotten.
    void MoveInto(uint64_t* mask);
    // The kept pixels forgotten.
    void Forget();

    enum class Kind : uint8_t { Best, Portable };
    // Tests: the portable arithmetic where the machine has a faster one.
    static void UseForTests(Kind kind);

private:
    template <bool Keep>
    void Sweep(uint64_t* mask);
    std::unique_ptr<uint8_t[]> pixels_;  // width_ x height_, each 0 or FFh
    size_t width_ = 0, height_ = 0;
    // The rectangle where pixels may be set (none while rowLo_ > rowHi_).
    int rowLo_ = 1, rowHi_ = 0, colLo_ = 0, colHi_ = 0;
};

}  // namespace progress::fern
