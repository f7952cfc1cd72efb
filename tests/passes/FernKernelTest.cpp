#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/Graphics.h"
#include "platform/Runtime.h"
#include "progress/FernKernel.h"

namespace {

namespace fern = progress::fern;
using fern::kLanes;
using fern::Lanes;

using Mask = std::vector<uint64_t>;

bool Same(const fern::Run& a, const fern::Run& b) {
    return a.state == b.state && std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0;
}

const fern::Scale kScreen = fern::ScaleFor(platform::graphics::GetMaxX(), platform::graphics::GetMaxY());

// Lanes as the plotter makes them: states from anywhere in the generator's
// period, points some way into the figure.
void StartLanes(fern::Run (&lanes)[kLanes], uint32_t seed) {
    std::mt19937 pick(seed);
    for (fern::Run& r : lanes) {
        r = fern::Run{static_cast<uint32_t>(pick()), 0, 0};
        fern::Iterate(r, pick() % 700, kScreen, fern::Skip{});
    }
}

class FernLanes : public ::testing::TestWithParam<Lanes::Kind> {
protected:
    void SetUp() override { Lanes::UseForTests(GetParam()); }
    void TearDown() override { Lanes::UseForTests(Lanes::Kind::Best); }
};

// Every lane ends where one point after another ends, and the pixels are
// those one point after another sets, for lengths around the ways the
// arithmetic groups its steps and for many stretches of the sequence.
TEST_P(FernLanes, EqualOnePointAfterAnother) {
    Lanes lanes;
    for (uint64_t count : {0, 1, 2, 3, 4, 5, 7, 64, 999, 20000})
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            fern::Run run[kLanes], want[kLanes];
            StartLanes(run, seed * 7919 + static_cast<uint32_t>(count));
            Mask wantMask(platform::graphics::kMaskWords, 0), mask(platform::graphics::kMaskWords, 0);
            for (int k = 0; k < kLanes; ++k) {
                want[k] = run[k];
                fern::Iterate(want[k], count, kScreen, fern::MaskSink{wantMask.data(), kScreen});
            }
            ASSERT_TRUE(lanes.Advance(run, count, kScreen, true));
            lanes.MoveInto(mask.data());
            for (int k = 0; k < kLanes; ++k) EXPECT_TRUE(Same(run[k], want[k])) << count << " " << seed << " " << k;
            EXPECT_TRUE(mask == wantMask) << count << " " << seed;
        }
}

// Draws on either side of the thresholds between the maps, and at the ends
// of the generator's range, choose the maps one point after another chooses.
TEST_P(FernLanes, DrawsAtTheThresholdsChooseTheSameMaps) {
    const uint32_t draws[kLanes] = {fern::kThreshold1,     fern::kThreshold1 + 1, fern::kThreshold2,
                                    fern::kThreshold2 + 1, fern::kThreshold3,     fern::kThreshold3 + 1,
                                    0,                     1,                     0x7FFFFFFF,
                                    0x80000000,            0xFFFFFFFE,            0xFFFFFFFF};
    Lanes lanes;
    fern::Run run[kLanes], want[kLanes];
    StartLanes(run, 17);
    Mask wantMask(platform::graphics::kMaskWords, 0), mask(platform::graphics::kMaskWords, 0);
    for (int k = 0; k < kLanes; ++k) {
        run[k].state = platform::JumpRandomState(draws[k], (uint64_t{1} << 32) - 1);  // the draw before
        want[k] = run[k];
        fern::Iterate(want[k], 1, kScreen, fern::MaskSink{wantMask.data(), kScreen});
    }
    ASSERT_TRUE(lanes.Advance(run, 1, kScreen, true));
    lanes.MoveInto(mask.data());
    for (int k = 0; k < kLanes; ++k) EXPECT_TRUE(Same(run[k], want[k])) << std::hex << draws[k];
    EXPECT_TRUE(mask == wantMask);
}

// Without pixels the lanes also start anywhere, as a lead-in does from
// (0, 0) or from wherever a guess left them.
TEST_P(FernLanes, LeadInsEqualOnePointAfterAnother) {
    Lanes lanes;
    std::mt19937 pick(5);
    for (uint64_t count : {1, 3, 512, 5000}) {
        fern::Run run[kLanes], want[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            run[k] = fern::Run{static_cast<uint32_t>(pick()), k % 3 ? 0.0 : 100.0 * k, k % 2 ? -7.5 : 0.0};
            want[k] = run[k];
            fern::Iterate(want[k], count, kScreen, fern::Skip{});
        }
        EXPECT_TRUE(lanes.Advance(run, count, kScreen, false));
        for (int k = 0; k < kLanes; ++k) EXPECT_TRUE(Same(run[k], want[k])) << count << " " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FernLanes, ::testing::Values(Lanes::Kind::Best, Lanes::Kind::Portable),
                         [](const auto& info) { return info.param == Lanes::Kind::Best ? "Best" : "Portable"; });

// The shortcut holds only inside the region the maps keep to and on a
// screen the region fits: elsewhere the lanes refuse and stay as they were.
TEST(FernLanesRefuse, OutsideTheRegionOrOnAScreenTooSmall) {
    Lanes lanes;
    struct Case {
        double x, y;
        fern::Scale scale;
    };
    for (Case c : {Case{4.5, 1, kScreen}, Case{0, -2, kScreen}, Case{0, 13, kScreen}, Case{NAN, 1, kScreen},
                   Case{0, 1, fern::ScaleFor(639, 20)}, Case{0, 1, fern::ScaleFor(15, 479)}}) {
        fern::Run run[kLanes];
        StartLanes(run, 3);
        run[kLanes / 2].x = c.x;
        run[kLanes / 2].y = c.y;
        fern::Run before[kLanes];
        std::copy(std::begin(run), std::end(run), before);
        EXPECT_FALSE(lanes.Advance(run, 100, c.scale, true)) << c.x << " " << c.y << " " << c.scale.maxX;
        for (int k = 0; k < kLanes; ++k) EXPECT_TRUE(Same(run[k], before[k]));
        Mask mask(platform::graphics::kMaskWords, 0);
        lanes.MoveInto(mask.data());
        EXPECT_TRUE(mask == Mask(platform::graphics::kMaskWords, 0));
    }
}

// Pixels given up are gone; the next ones start from nothing.
TEST(FernLanesForget, LeavesNoPixels) {
    Lanes lanes;
    fern::Run run[kLanes];
    StartLanes(run, 11);
    ASSERT_TRUE(lanes.Advance(run, 1000, kScreen, true));
    lanes.Forget();
    Mask mask(platform::graphics::kMaskWords, 0);
    lanes.MoveInto(mask.data());
    EXPECT_TRUE(mask == Mask(platform::graphics::kMaskWords, 0));
    Mask want(platform::graphics::kMaskWords, 0);
    for (fern::Run r : run) fern::Iterate(r, 10, kScreen, fern::MaskSink{want.data(), kScreen});
    ASSERT_TRUE(lanes.Advance(run, 10, kScreen, true));
    lanes.MoveInto(mask.data());
    EXPECT_TRUE(mask == want);
}

}  // namespace
