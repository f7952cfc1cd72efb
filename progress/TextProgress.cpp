#include "progress/TextProgress.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Console.h"
#include "platform/Platform.h"
#include "progress/Percent.h"

namespace progress::text {
namespace console = platform::console;
namespace {

constexpr uint8_t kRow = 12;
constexpr uint8_t kPercentColumn = 32;
constexpr uint8_t kBarColumn = 38;
constexpr int kCells = 20;
constexpr char kFullBlock = '\xDB';

__extension__ using Wide = unsigned __int128;

// What the line shows and when it next changes, so that a step that
// changes nothing on screen costs one comparison.
struct LineState {
    int16_t cellsDrawn = 0;
    bool percentKnown = false;  // shown[] is what the screen holds
    char shown[6] = {};
    size_t shownLength = 0;
    uint32_t hundredths = 0;
    uint64_t nextChange = 0;  // first done that shows something else
    uint64_t total = 0;
    bool cursorAfterPercent = false;
};

LineState& S() {
    static LineState state;
    return state;
}

// The first done that fills more than c cells.
uint64_t CellsChangeAt(int c, uint64_t total) {
    Wide n = Wide{total} * static_cast<unsigned>(c + 1);
    return static_cast<uint64_t>((n + kCells - 1) / kCells);
}

void ShowPercent(LineState& s, const char* text, size_t length) {
    if (!s.percentKnown || length != s.shownLength) {
        console::GotoXY(kPercentColumn, kRow);
        console::Write(std::string_view(text, length));
    } else {
        for (size_t i = 0; i < length; ++i)
            if (text[i] != s.shown[i]) {
                console::GotoXY(static_cast<uint8_t>(kPercentColumn + i), kRow);
                console::WriteChar(static_cast<uint8_t>(text[i]));
            }
    }
    std::memcpy(s.shown, text, length);
    s.shownLength = length;
    s.percentKnown = true;
}

}  // namespace

void OpenProgress(passes::PassName) {
    console::TextColor(15 + 128);
    console::TextBackground(1);
    S() = LineState{};
}

void StepProgress(uint64_t done, uint64_t total, double) {
    LineState& s = S();
    if (done < s.nextChange && total == s.total && s.cursorAfterPercent) return;
    if (total == 0) total = done ? done : 1;
    if (done > total) done = total;

    char text[8];
    uint32_t h = Hundredths(done, total);
    size_t length = FormatHundredths(h, true, text);
    ShowPercent(s, text, length);

    auto cellsAt = [total](uint64_t d) { return static_cast<int16_t>(static_cast<uint64_t>(Wide{d} * kCells / total)); };
    const int16_t cells = cellsAt(done);
    // Stepping record by record, this record's step rewrites the bar only
    // where its own record fills a cell; a step that skipped records ends
    // where that one would.
    bool barRewritten = cells > 0 && cells != cellsAt(done - 1);
    if (cells != s.cellsDrawn) {
        // The cells already drawn stay as they are; only new ones appear.
        for (int i = cells > s.cellsDrawn ? s.cellsDrawn + 1 : cells + 1; i <= cells; ++i) {
            console::GotoXY(static_cast<uint8_t>(kBarColumn - 1 + i), kRow);
            console::WriteChar(static_cast<uint8_t>(kFullBlock));
        }
        s.cellsDrawn = cells;
    }
    // Where the cursor ends when the whole step is written out.
    if (barRewritten)
        console::GotoXY(static_cast<uint8_t>(kBarColumn + cells), kRow);
    else
        console::GotoXY(static_cast<uint8_t>(kPercentColumn + length), kRow);
    s.cursorAfterPercent = !barRewritten;

    s.total = total;
    s.hundredths = h;
    uint64_t next = done >= total ? UINT64_MAX : HundredthsChangeAt(h, total);
    if (cells < kCells) next = std::min(next, CellsChangeAt(cells, total));
    s.nextChange = next;
    platform::Refresh();
}

void FinishProgress(passes::PassName) {
    static const std::string kFinal = "100 % " + std::string(kCells, kFullBlock);
    console::GotoXY(kPercentColumn, kRow);
    console::Write(kFinal);
    platform::Refresh();
}

void AbandonProgress() {}

uint64_t QuietUntil() { return S().cursorAfterPercent ? S().nextChange : 0; }

const passes::ProgressDisplay& Display() {
    static const passes::ProgressDisplay display{OpenProgress, StepProgress, FinishProgress, AbandonProgress,
                                                 QuietUntil};
    return display;
}

}  // namespace progress::text
