#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "PassTestSupport.h"
#include "passes/Passes.h"
#include "platform/Console.h"
#include "platform/Graphics.h"
#include "platform/Input.h"
#include "platform/Runtime.h"
#include "progress/Fern.h"
#include "progress/FernKernel.h"
#include "progress/GraphicsProgress.h"
#include "progress/Percent.h"
#include "progress/TextProgress.h"

namespace {

using namespace passtest;
using passes::Direction;
using passes::PassName;
using passes::ProgressMode;
namespace gfx = platform::graphics;
namespace screen = progress::graphics;
namespace fern = progress::fern;

using Pixels = std::vector<uint8_t>;

Pixels Screen() { return Pixels(gfx::Pixels(), gfx::Pixels() + gfx::kWidth * gfx::kHeight); }

int Count(const Pixels& p, uint8_t colour) {
    int n = 0;
    for (uint8_t v : p) n += v == colour;
    return n;
}

// The figure exactly as described, point after point, on its own screen.
struct ReferenceFern {
    double x = 0, y = 0;
    uint32_t state = 0;
    Pixels pixels = Pixels(gfx::kWidth * gfx::kHeight, 0);

    void Points(uint64_t n, uint8_t colour) {
        static const double a[] = {0.00, 0.20, -0.15, 0.85}, b[] = {0.00, -0.26, 0.28, 0.04},
                            c[] = {0.00, 0.23, 0.26, -0.04}, d[] = {0.16, 0.22, 0.24, 0.85},
                            e[] = {0, 0, 0, 0}, f[] = {0.00, 1.60, 0.44, 1.60}, p[] = {0.01, 0.07, 0.07, 0.85};
        for (uint64_t i = 0; i < n; ++i) {
            state = platform::NextRandomState(state);
            double r = platform::RealFromState(state);
            int j = 0;
            double s = p[0];
            while (s < r && j < 3) s += p[++j];
            double nx = a[j] * x + b[j] * y + e[j];
            double ny = c[j] * x + d[j] * y + f[j];
            x = nx;
            y = ny;
            double px = std::round((x + 8) * (639 / 2) * 0.12 + x);
            double py = std::round((15 - y) * ((479 - 24) / 2) * 0.1 + y);
            if (px >= 0 && px <= 639 && py >= 0 && py <= 479)
                pixels[static_cast<size_t>(py) * 640 + static_cast<size_t>(px)] = colour;
        }
    }
};

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The text characters standing in a pixel row of these texts.
std::string TextIn(const std::vector<gfx::TextRow>& texts, int y) {
    for (const gfx::TextRow& row : texts)
        if (row.y == y) {
            std::string s;
            for (uint8_t c : row.chars) s += c ? static_cast<char>(c) : ' ';
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        }
    return {};
}

std::string TextAt(int y) { return TextIn(gfx::Texts(), y); }

bool HasTextRow(const std::vector<gfx::TextRow>& texts, int y) {
    for (const gfx::TextRow& row : texts)
        if (row.y == y) return true;
    return false;
}

// The pixels of a text drawn alone on a clear screen, as the glyphs give them.
Pixels Drawn(int x, int y, const std::string& text, uint8_t colour) {
    Pixels p(gfx::kWidth * gfx::kHeight, 0);
    for (size_t i = 0; i < text.size(); ++i)
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (gfx::Glyph(static_cast<uint8_t>(text[i]))[static_cast<size_t>(row)] & (0x80 >> col))
                    p[static_cast<size_t>(y + row) * 640 + static_cast<size_t>(x + static_cast<int>(i) * 8 + col)] =
                        colour;
    return p;
}

Pixels Region(const Pixels& p, int x, int y, int w, int h) {
    Pixels out;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) out.push_back(p[static_cast<size_t>(row) * 640 + static_cast<size_t>(col)]);
    return out;
}

class GraphicsScreen : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        fern::Reset();
        passes::InstallGraphicsDisplay(screen::GraphStart, &screen::Display());
        passes::InstallTextDisplay(&progress::text::Display());
    }
    void TearDown() override {
        fern::HoldHelpersForTests(false);
        fern::Lanes::UseForTests(fern::Lanes::Kind::Best);
        fern::SetBatchingForTests(512, uint64_t{1} << 20);
        fern::Reset();
        passes::InstallGraphicsDisplay(nullptr, nullptr);
        passes::InstallTextDisplay(nullptr);
        FileFixture::TearDown();
    }
    // A pass in graphics mode; fn runs while the completion prompt waits.
    int16_t GraphicsPass(const std::function<void(int16_t&)>& pass, const std::function<void()>& atPrompt = {}) {
        int16_t result = -1;
        if (atPrompt) machine.CallAt(600, atPrompt);
        machine.KeyAt(700, 'x');
        Run([&] { pass(result); });
        return result;
    }
};

TEST_F(GraphicsScreen, PointsPerRecord) {
    struct Case {
        uint64_t total;
        int32_t n;
    };
    for (Case c : {Case{1, 150000}, Case{2, 75000}, Case{7, 21429}, Case{60000, 3}, Case{100000, 2},
                   Case{100001, 1}, Case{149999, 1}, Case{150000, 1}, Case{uint64_t{1} << 40, 1}})
        EXPECT_EQ(screen::PointsPerRecord(c.total), c.n) << c.total;
}

TEST_F(GraphicsScreen, FirstPointsFromSeedOneLandWhereTheMapsAndFormulaPutThem) {
    gfx::InitGraph();
    platform::SetRandomState(1);
    // Draws 0.0314, 0.8611, 0.2026, 0.2729: a leaflet map, then the main map.
    const int expected[][2] = {{306, 306}, {309, 276}, {313, 251}, {318, 230}};
    for (int i = 0; i < 4; ++i) {
        fern::DrawFernPoints(1);
        fern::Sync();
        EXPECT_EQ(gfx::GetPixel(expected[i][0], expected[i][1]), 2) << i;
        EXPECT_EQ(Count(Screen(), 2), i + 1);
    }
    EXPECT_EQ(platform::RandomState(), platform::JumpRandomState(1, 4));
    EXPECT_DOUBLE_EQ(fern::CurrentY(), 0.85 * 4.11344 - 0.04 * 0.1728 + 1.6);
    fern::DrawFernPoints(0);
    fern::EraseFernPoints(-5);
    EXPECT_EQ(platform::RandomState(), platform::JumpRandomState(1, 4));
}

// The plotter's batches, whether their starting points were found or had to
// be computed again, leave exactly what one point after another leaves.
TEST_F(GraphicsScreen, BatchedPlottingEqualsPointByPoint) {
    struct Run {
        uint32_t warmUp;
        uint64_t batch;
    };
    // A lead-in of 140 draws lands on the true point only now and then.
    for (fern::Lanes::Kind kind : {fern::Lanes::Kind::Best, fern::Lanes::Kind::Portable})
        for (Run setting : {Run{512, 5000}, Run{0, 3000}, Run{140, 40000}, Run{512, uint64_t{1} << 20}}) {
            machine.Activate();
            fern::Reset();
            fern::Lanes::UseForTests(kind);
            fern::SetBatchingForTests(setting.warmUp, setting.batch);
            gfx::InitGraph();
            ReferenceFern ref;
            platform::SetRandomState(77);
            ref.state = 77;
            fern::Plot(170000, 2);
            ref.Points(170000, 2);
            for (int i = 0; i < 300; ++i) {  // many small runs, as per record
                fern::Plot(37, 0);
                ref.Points(37, 0);
            }
            platform::SetRandomState(1);  // a new run where the generator was set
            ref.state = 1;
            fern::Plot(41000, 2);
            ref.Points(41000, 2);
            EXPECT_EQ(platform::RandomState(), ref.state);
            fern::Sync();
            EXPECT_TRUE(Screen() == ref.pixels) << setting.warmUp << " " << setting.batch;
            EXPECT_TRUE(Same(fern::CurrentX(), ref.x) && Same(fern::CurrentY(), ref.y));
            gfx::CloseGraph();
        }
    fern::Lanes::UseForTests(fern::Lanes::Kind::Best);
}

// Runs of every length from every stretch of the sequence, in both colours,
// as the steps of passes ask for them, against one point after another.
TEST_F(GraphicsScreen, ManyRunsEqualPointByPoint) {
    std::mt19937 pick(2024);
    for (fern::Lanes::Kind kind : {fern::Lanes::Kind::Best, fern::Lanes::Kind::Portable})
        for (uint64_t batch : {uint64_t{20000}, uint64_t{1} << 20}) {
            machine.Activate();
            fern::Reset();
            fern::Lanes::UseForTests(kind);
            fern::SetBatchingForTests(512, batch);
            gfx::InitGraph();
            ReferenceFern ref;
            for (int run = 0; run < 12; ++run) {
                auto seed = static_cast<uint32_t>(pick());
                platform::SetRandomState(seed);
                ref.state = seed;
                uint8_t colour = run % 3 == 2 ? 0 : 2;
                for (uint64_t length : {uint64_t{1}, uint64_t{11}, uint64_t{12}, uint64_t{13}, uint64_t{pick() % 5000},
                                        uint64_t{3071}, uint64_t{4097}, uint64_t{pick() % 90000}}) {
                    fern::Plot(length, colour);
                    ref.Points(length, colour);
                }
                if (run % 4 == 3) {
                    fern::Sync();
                    EXPECT_TRUE(Screen() == ref.pixels) << run;
                }
            }
            fern::Sync();
            EXPECT_EQ(platform::RandomState(), ref.state);
            EXPECT_TRUE(Screen() == ref.pixels) << batch;
            EXPECT_TRUE(Same(fern::CurrentX(), ref.x) && Same(fern::CurrentY(), ref.y));
            gfx::CloseGraph();
        }
    fern::Lanes::UseForTests(fern::Lanes::Kind::Best);
}

// Points plotted later land on the screen later, whichever way each batch
// of them gets there: here a batch that a helper computed (given time to be
// done) before a few points that are put straight onto the screen.
TEST_F(GraphicsScreen, LaterPointsLandLater) {
    gfx::InitGraph();
    fern::SetBatchingForTests(512, 20000);
    ReferenceFern ref;
    platform::SetRandomState(99);
    ref.state = 99;
    fern::Plot(4096 + 8192 + 3000, 2);
    ref.Points(4096 + 8192 + 3000, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fern::Plot(3000, 0);
    ref.Points(3000, 0);
    fern::Sync();
    EXPECT_TRUE(Screen() == ref.pixels);
    EXPECT_GT(Count(ref.pixels, 2), 1000);
}

// Helpers run only on cores nothing else wants: on a busy machine one can
// sit on the batch it took.  The plot goes on without it (here it would wait
// for ever), exactly, and the batches it kept are of use again afterwards.
TEST_F(GraphicsScreen, HelpersKeptOffTheirCoresHoldNothingUp) {
    gfx::InitGraph();
    fern::SetBatchingForTests(512, 20000);
    ReferenceFern ref;
    platform::SetRandomState(5);
    ref.state = 5;
    fern::HoldHelpersForTests(true);
    fern::Plot(600000, 2);
    ref.Points(600000, 2);
    fern::Sync();
    EXPECT_TRUE(Screen() == ref.pixels);
    // A new screen while helpers still keep batches of the last one.
    fern::Plot(100000, 2);
    fern::Reset();
    gfx::CloseGraph();
    gfx::InitGraph();
    ref = ReferenceFern{};
    platform::SetRandomState(6);
    ref.state = 6;
    fern::Plot(200000, 2);
    ref.Points(200000, 2);
    fern::HoldHelpersForTests(false);
    for (int i = 0; i < 20; ++i) {
        fern::Plot(30000, i % 4 == 3 ? 0 : 2);
        ref.Points(30000, i % 4 == 3 ? 0 : 2);
    }
    fern::Sync();
    EXPECT_TRUE(Screen() == ref.pixels);
    EXPECT_TRUE(Same(fern::CurrentX(), ref.x) && Same(fern::CurrentY(), ref.y));
}

TEST_F(GraphicsScreen, TheFullFigureStandsWhereItShould) {
    gfx::InitGraph();
    platform::SetRandomState(1);
    fern::DrawFernPoints(fern::kFullFigure);
    fern::Sync();
    int minX = 640, maxX = -1, minY = 480, maxY = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (gfx::GetPixel(x, y) == 2) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    EXPECT_GE(minX, 215);
    EXPECT_LE(maxX, 415);
    EXPECT_GE(minY, 118);
    EXPECT_LE(maxY, 345);
    EXPECT_GT(Count(Screen(), 2), 10000);
}

TEST_F(GraphicsScreen, PercentageWithTwoDecimalsBlanksTheOneBefore) {
    gfx::InitGraph();
    screen::OpenProgress({Direction::Encrypt, 1});
    EXPECT_EQ(TextAt(20), " Crpyt operation -1- is in progress...");
    struct Step {
        uint64_t done, total;
        const char* shown;
    };
    for (Step s : {Step{21, 400, "5.25"}, Step{170, 400, "42.50"}, Step{2, 3, "66.67"}, Step{9, 10, "90.00"},
                   Step{10, 10, "100.00"}}) {
        screen::StepProgress(s.done, s.total, 0);
        EXPECT_EQ(TextAt(200), std::string("      ") + s.shown) << s.shown;
        EXPECT_TRUE(Region(Screen(), 50, 200, 48, 8) == Region(Drawn(50, 200, s.shown, 15), 50, 200, 48, 8))
            << s.shown;
    }
    // Five blocks and the sign blank five digits and the point, but only
    // part of a sixth character.
    screen::StepProgress(1, 10, 0);
    EXPECT_EQ(TextAt(200), "      10.00");
    Pixels sixth = Region(Screen(), 90, 200, 8, 8);
    EXPECT_GT(Count(sixth, 15), 0);
    EXPECT_LT(Count(sixth, 15), Count(Region(Drawn(90, 200, "0", 15), 90, 200, 8, 8), 15));
}

// A picture may be asked for at any moment of a pass, even between the
// blanking of the last number and the drawing of the new one: it shows the
// screen as it stands between two records, with the current percentage.
TEST_F(GraphicsScreen, EveryPictureOfAPassShowsTheCurrentPercentage) {
    struct Moment {
        const char* name;
        bool (*at)(int textY);
        bool everyStep;  // such a moment comes in every step
    };
    const Moment moments[] = {
        {"after the blank", [](int y) { return y == 200 && gfx::GetColor() == 0; }, true},
        {"after the number", [](int y) { return y == 200 && gfx::GetColor() == 15; }, true},
        {"after points of the figure", [](int y) { return y < 0; }, false},
        {"after any drawing", [](int) { return true; }, true},
    };
    for (Direction direction : {Direction::Encrypt, Direction::Decrypt})
        for (const Moment& moment : moments) {
            const std::string name = std::string(direction == Direction::Encrypt ? "encrypting, " : "decrypting, ") +
                                     moment.name;
            machine.Activate();
            fern::Reset();
            // Large enough for a step after each of many blocks of records.
            Put("src", RandomBytes(size_t{1} << 20, 7));
            // The numbers as the steps draw them; once the steps have begun,
            // the backend polls at the moment.
            std::vector<std::string> steps;
            gfx::SetDrawnHookForTests([&](int y) {
                if (y == 200 && gfx::GetColor() == 15) {
                    std::string number = TextAt(200);
                    steps.push_back(number.erase(0, number.find_first_not_of(' ')));
                }
                if (HasTextRow(gfx::Texts(), 200) && moment.at(y)) platform::WaitMicros(gfx::kFrameMicros);
            });
            int16_t result = GraphicsPass([&](int16_t& r) {
                if (direction == Direction::Encrypt)
                    passes::ShiftEncodePass(Path("src"), Path("dst"), 9, ProgressMode::Graphics, r);
                else
                    passes::ShiftDecodePass(Path("src"), Path("dst"), 9, ProgressMode::Graphics, r);
            });
            gfx::SetDrawnHookForTests(nullptr);
            EXPECT_EQ(result, passes::kGraphicsOk) << name;
            std::vector<std::string> shown;
            for (const gfx::FramePtr& frame : machine.graphicsFrames()) {
                if (!HasTextRow(frame->texts, 200)) continue;  // before the first step
                std::string number = TextIn(frame->texts, 200);
                number.erase(0, number.find_first_not_of(' '));
                ASSERT_FALSE(number.empty()) << name << ": a picture without a number";
                Pixels pixels(frame->pixels.begin(), frame->pixels.end());
                ASSERT_TRUE(Region(pixels, 50, 200, 48, 8) == Region(Drawn(50, 200, number, 15), 50, 200, 48, 8))
                    << name << ": the pixels of " << number << " are not the number alone";
                if (shown.empty() || shown.back() != number) shown.push_back(number);
            }
            ASSERT_GE(steps.size(), 3u) << name;
            ASSERT_FALSE(shown.empty()) << name;
            if (moment.everyStep) {
                EXPECT_EQ(shown, steps) << name;
            } else {
                // Some of the steps, in their order.
                size_t next = 0;
                for (const std::string& number : shown) {
                    while (next < steps.size() && steps[next] != number) ++next;
                    EXPECT_LT(next, steps.size()) << name << ": " << number << " out of order";
                }
            }
        }
}

TEST_F(GraphicsScreen, EncryptionGrowsTheFigureByOnePointPerRecordOrMore) {
    struct Case {
        size_t bytes;
        uint64_t points;
    };
    // Bytes of the shift pass's source: a record each, every one a step.
    for (Case c : {Case{1, 150000}, Case{3, 150000}, Case{100000, 200000}, Case{200003, 200003}}) {
        machine.Activate();
        fern::Reset();
        Put("src", RandomBytes(c.bytes, 5));
        platform::SetRandomState(4711);
        Pixels atPrompt;
        int16_t result = GraphicsPass(
            [&](int16_t& r) { passes::ShiftEncodePass(Path("src"), Path("dst"), 9, ProgressMode::Graphics, r); },
            [&] {
                atPrompt = Screen();
                EXPECT_EQ(TextAt(20), " Crpyt operation -3- is in progress...   complete!");
                EXPECT_EQ(TextAt(50), " Please press any key...");
                EXPECT_EQ(TextAt(200), "      100.00");
            });
        EXPECT_EQ(result, passes::kGraphicsOk);
        EXPECT_EQ(platform::RandomState(), platform::JumpRandomState(4711, c.points)) << c.bytes;
        ReferenceFern ref;
        ref.state = 4711;
        ref.Points(c.points, 2);
        EXPECT_EQ(Count(atPrompt, 2), Count(ref.pixels, 2)) << c.bytes;
        // Back to the text screen, cleared on the way.
        EXPECT_FALSE(gfx::GraphicsActive());
        EXPECT_EQ(Count(Screen(), 0), gfx::kWidth * gfx::kHeight);
        EXPECT_EQ(machine.graphicsSessions(), 1);
        EXPECT_EQ(machine.graphicsReturns(), 1);
        EXPECT_GE(machine.waitedMicros(), 500'000u);
    }
}

TEST_F(GraphicsScreen, LzwPassesMakeNoStepForTheirFirstRecord) {
    Put("bits", std::string(200001, '0'));
    platform::SetRandomState(9);
    EXPECT_EQ(GraphicsPass([&](int16_t& r) {
                  passes::LzwCompressPass(Path("bits"), Path("codes"), ProgressMode::Graphics, r);
              }),
              passes::kGraphicsOk);
    EXPECT_EQ(platform::RandomState(), platform::JumpRandomState(9, 200000));
}

// The erasing retraces the map choices of the full figure from the point
// where the figure ended, so it meets the drawn points within a few draws:
// only what was drawn before that, such as the first point from (0, 0),
// stays.
TEST_F(GraphicsScreen, DecryptionErasesTheFullFigure) {
    struct Case {
        int pass;
        uint64_t records;
        uint64_t erased;  // per record and in the end steps
    };
    for (Case c : {Case{1, 150000, 150000 + 15000}, Case{1, 50000, 3 * 50000 + 15000 * 3},
                   Case{2, 60000, 3 * 59999 + 15000 * 3}, Case{3, 2, 2 * 75000 + 75000}}) {
        machine.Activate();
        fern::Reset();
        std::function<void(int16_t&)> pass;
        if (c.pass == 1) {
            Put("enc", RandomBytes(c.records, 3));
            pass = [&](int16_t& r) { passes::ShiftDecodePass(Path("enc"), Path("out"), 0, ProgressMode::Graphics, r); };
        } else if (c.pass == 2) {
            Put("codes", CodeBytes(std::vector<int>(c.records, '0')));  // no step for the first
            pass = [&](int16_t& r) { passes::LzwExpandPass(Path("codes"), Path("out"), ProgressMode::Graphics, r); };
        } else {
            Put("bits", std::string(8 * c.records, '1'));
            pass = [&](int16_t& r) { passes::BitTextDecodePass(Path("bits"), Path("out"), ProgressMode::Graphics, r); };
        }
        platform::SetRandomState(123);
        Pixels atPrompt;
        int16_t result = GraphicsPass(pass, [&] { atPrompt = Screen(); });
        EXPECT_EQ(result, passes::kGraphicsOk);
        ReferenceFern ref;
        ref.state = 1;
        ref.Points(fern::kFullFigure, 2);
        ref.state = 1;
        ref.Points(c.erased, 0);
        for (uint8_t& p : atPrompt) p = p == 2 ? 2 : 0;  // the figure without the texts
        EXPECT_TRUE(atPrompt == ref.pixels) << c.pass << " " << c.records;
        EXPECT_LE(Count(atPrompt, 2), 3);
        // The figure was drawn from seed 1 and the erasing began at 1 again.
        EXPECT_EQ(platform::RandomState(), platform::JumpRandomState(1, c.erased)) << c.pass << " " << c.records;
    }
}

TEST_F(GraphicsScreen, TheFullFigureIsThereWhenADecryptionBegins) {
    gfx::InitGraph();
    screen::OpenProgress({Direction::Decrypt, 2});
    ReferenceFern ref;
    ref.state = 1;
    ref.Points(fern::kFullFigure, 2);
    EXPECT_EQ(Count(Screen(), 2), Count(ref.pixels, 2));
    EXPECT_EQ(platform::RandomState(), 1u);
    EXPECT_EQ(TextAt(20), " DeCrpyt operation -2- is in progress...");
    screen::AbandonProgress();
    EXPECT_FALSE(gfx::GraphicsActive());
}

TEST_F(GraphicsScreen, StartUpFailureRunsThePassWithoutDisplay) {
    for (int code : {-2, -3, -14}) {
        machine.Activate();
        machine.SetGraphicsResult(code);
        Put("src", RandomBytes(1000, 8));
        int16_t r = 0;
        Run([&] { passes::ShiftEncodePass(Path("src"), Path("dst"), 5, ProgressMode::Graphics, r); });
        EXPECT_EQ(r, 130 - code);
        EXPECT_EQ(Get("dst").size(), 1000u);
        EXPECT_EQ(machine.graphicsSessions(), 0);
        EXPECT_EQ(machine.waitedMicros(), 500'000u);  // the wait comes whatever the result
    }
}

// A pass whose source or target cannot be opened leaves graphics mode
// without a prompt, but only after the screen as drawn, the title and when
// decrypting the full figure, has reached the real screen.
TEST_F(GraphicsScreen, FailedOpenShowsTheScreenAndLeavesGraphicsWithoutPrompt) {
    struct Case {
        Direction direction;
        const char* source;
        const char* target;
        int16_t result;
        const char* title;
    };
    const Case cases[] = {
        {Direction::Decrypt, "missing", "out", 2, " DeCrpyt operation -1- is in progress..."},
        {Direction::Encrypt, "missing", "out", 2, " Crpyt operation -3- is in progress..."},
        {Direction::Decrypt, "src", "no/such/dir/out", 3, " DeCrpyt operation -1- is in progress..."},
        {Direction::Encrypt, "src", "no/such/dir/out", 3, " Crpyt operation -3- is in progress..."},
    };
    ReferenceFern full;
    full.state = 1;
    full.Points(fern::kFullFigure, 2);
    for (const Case& c : cases) {
        machine.Activate();
        fern::Reset();
        Put("src", RandomBytes(100, 1));
        machine.KeyAt(1, 'k');
        int16_t r = 0;
        Run([&] {
            if (c.direction == Direction::Encrypt)
                passes::ShiftEncodePass(Path(c.source), Path(c.target), 5, ProgressMode::Graphics, r);
            else
                passes::ShiftDecodePass(Path(c.source), Path(c.target), 5, ProgressMode::Graphics, r);
        });
        EXPECT_EQ(r, c.result) << c.source << " " << c.target;
        EXPECT_FALSE(gfx::GraphicsActive());
        EXPECT_EQ(machine.graphicsReturns(), 1);
        EXPECT_TRUE(platform::console::KeyPressed());  // nobody asked for the key
        ASSERT_FALSE(machine.graphicsFrames().empty());
        const gfx::Frame& last = *machine.graphicsFrames().back();
        EXPECT_EQ(TextIn(last.texts, 20), c.title) << c.source << " " << c.target;
        EXPECT_EQ(Count(Pixels(last.pixels.begin(), last.pixels.end()), 2),
                  c.direction == Direction::Decrypt ? Count(full.pixels, 2) : 0);
    }
}

TEST_F(GraphicsScreen, TheOutputIsTheSameAsInTextMode) {
    Put("src", RandomBytes(5000, 21));
    int16_t text = -1;
    passes::BitTextEncodePass(Path("src"), Path("text"), ProgressMode::Text, text);
    EXPECT_EQ(text, 0);
    EXPECT_EQ(GraphicsPass([&](int16_t& r) {
                  passes::BitTextEncodePass(Path("src"), Path("graphics"), ProgressMode::Graphics, r);
              }),
              passes::kGraphicsOk);
    EXPECT_EQ(Get("graphics"), Get("text"));
}

TEST_F(GraphicsScreen, PromptTakesTheFirstCodeOfAnExtendedKey) {
    Put("src", RandomBytes(10, 1));
    machine.ExtendedKeyAt(10, 72);
    int16_t r = 0;
    Run([&] { passes::ShiftEncodePass(Path("src"), Path("dst"), 5, ProgressMode::Graphics, r); });
    EXPECT_EQ(r, passes::kGraphicsOk);
    EXPECT_FALSE(gfx::GraphicsActive());
    ASSERT_TRUE(platform::console::KeyPressed());
    EXPECT_EQ(platform::console::ReadKey(), 72);
}

TEST_F(GraphicsScreen, ThePromptIsShownBeforeTheKeyIsRead) {
    Put("src", RandomBytes(10, 1));
    machine.KeyAt(900, ' ');
    int16_t r = 0;
    Run([&] { passes::ShiftEncodePass(Path("src"), Path("dst"), 5, ProgressMode::Graphics, r); });
    ASSERT_FALSE(machine.graphicsFrames().empty());
    bool prompted = false;
    for (const auto& frame : machine.graphicsFrames())
        for (const gfx::TextRow& row : frame->texts)
            if (row.y == 50 && row.chars[1] == 'P') prompted = true;
    EXPECT_TRUE(prompted);
}

}  // namespace
