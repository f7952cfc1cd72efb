#include "progress/GraphicsProgress.h"

#include <algorithm>
#include <string>

#include "platform/Console.h"
#include "platform/Graphics.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"
#include "progress/Fern.h"
#include "progress/Percent.h"

namespace progress::graphics {
namespace {
namespace gfx = platform::graphics;

constexpr int kPercentX = 50, kPercentY = 200;
// Five full blocks and a percent sign: what blanks the last number.
constexpr std::string_view kPercentBlank = "\xDB\xDB\xDB\xDB\xDB%";
// Extra erase steps at the end of decryption passes 1 and 2 (3 has one).
constexpr uint64_t kEndRounds = 15000;

struct ScreenState {
    passes::PassName pass{passes::Direction::Encrypt, 1};
    bool stepped = false;   // a step has been made in this pass
    uint64_t lastDone = 0;  // records done at the last step, made or left out
    uint64_t total = 0;
    uint64_t nextChange = 0;
};

// The LZW passes (the second of either chain) count their first record as
// done without a step.
uint64_t RecordsWithoutStep(passes::PassName pass) { return pass.number == 2 ? 1 : 0; }

ScreenState& S() {
    static ScreenState state;
    return state;
}

bool Decrypting(passes::PassName pass) { return pass.direction == passes::Direction::Decrypt; }

}  // namespace

int GraphStart() {
    int result = gfx::InitGraph();
    platform::console::Delay(500);
    return result < 0 ? -result : result;
}

void GraphClear() {
    gfx::SetColor(15);
    gfx::SetBkColor(0);
    gfx::ClearDevice();
}

void GraphLeave() {
    GraphClear();
    gfx::CloseGraph();
}

void ShowPassTitle(passes::PassName pass) {
    std::string title = Decrypting(pass) ? "DeCrpyt" : "Crpyt";
    title += " operation -";
    title += static_cast<char>('0' + pass.number);
    title += "- is in progress...";
    gfx::SetColor(15);
    gfx::OutTextXY(10, 20, title);
}

void ShowCompletePrompt() {
    gfx::BeginUpdate();
    gfx::SetColor(15);
    gfx::SetBkColor(0);
    gfx::OutTextXY(326, 20, "complete!");
    gfx::OutTextXY(10, 50, "Please press any key...");
    gfx::EndUpdate();
    platform::console::ReadKey();
}

int32_t PointsPerRecord(uint64_t total) {
    if (total >= static_cast<uint64_t>(fern::kFullFigure)) return 1;
    // 150000 / total, halves away from zero.
    return static_cast<int32_t>((2 * static_cast<uint64_t>(fern::kFullFigure) + total) / (2 * total));
}

void OpenProgress(passes::PassName pass) {
    S() = ScreenState{};
    S().pass = pass;
    S().lastDone = RecordsWithoutStep(pass);
    gfx::BeginUpdate();
    ShowPassTitle(pass);
    if (Decrypting(pass)) {
        // The erase steps then retrace the draws of the full figure.
        platform::SetRandomState(1);
        fern::DrawFernPoints(fern::kFullFigure);
        fern::Sync();
        platform::SetRandomState(1);
    }
    gfx::EndUpdate();
}

void StepProgress(uint64_t done, uint64_t total, double) {
    ScreenState& s = S();
    if (total == 0) total = std::max<uint64_t>(done, 1);
    // Steps that would only have redrawn the same number were left out, or
    // a whole block of records came at once: their points are drawn now.
    uint64_t steps = done > s.lastDone ? done - s.lastDone : 1;
    s.stepped = true;
    s.lastDone = std::max(done, s.lastDone);
    s.total = total;

    uint32_t h = Hundredths(std::min(done, total), total);
    char text[8];
    size_t length = FormatHundredths(h, false, text);
    // A picture shows the screen as it stands between two records, never
    // the blanked number.
    gfx::BeginUpdate();
    gfx::SetColor(0);
    gfx::OutTextXY(kPercentX, kPercentY, kPercentBlank);
    gfx::SetColor(15);
    gfx::OutTextXY(kPercentX, kPercentY, std::string_view(text, length));

    auto points = static_cast<uint64_t>(PointsPerRecord(total)) * steps;
    fern::Plot(points, Decrypting(s.pass) ? fern::kEraseColour : fern::kDrawColour);
    gfx::EndUpdate();
    s.nextChange = done >= total ? UINT64_MAX : std::min(HundredthsChangeAt(h, total), total);
    // Lets the terminal notice a resize in the middle of a long pass.
    platform::Refresh();
}

void FinishProgress(passes::PassName pass) {
    ScreenState& s = S();
    if (Decrypting(pass)) {
        // Only an LZW pass over a single record makes no step at all.
        int32_t n = PointsPerRecord(s.stepped ? s.total : 1);
        uint64_t rounds = pass.number < 3 ? kEndRounds : 1;
        fern::Plot(rounds * static_cast<uint64_t>(n), fern::kEraseColour);
    }
    fern::Sync();
    ShowCompletePrompt();
    GraphClear();
    GraphLeave();
}

void AbandonProgress() {
    fern::Sync();
    // The title (and the figure) reach the real screen before it goes.
    gfx::Flush();
    gfx::CloseGraph();
}

uint64_t QuietUntil() { return S().nextChange; }

const passes::ProgressDisplay& Display() {
    static const passes::ProgressDisplay display{OpenProgress, StepProgress, FinishProgress, AbandonProgress,
                                                 QuietUntil};
    return display;
}

}  // namespace progress::graphics
