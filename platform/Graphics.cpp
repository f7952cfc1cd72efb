/*
 * Drawing calls write colour numbers into one in-memory array, a byte per pixel, and mark the
 * screen as changed; text is also recorded as characters per pixel row. Poll, also run by the
 * outermost EndUpdate, copies the screen into a frame for the current backend once a change is
 * pending and the interval has passed, while Flush waits out the rest of the interval. Nothing is
 * handed over before InitGraph succeeds, and CloseGraph drops a pending change, so Flush must come
 * first when the last drawing has to be seen.
 */
#include "platform/Graphics.h"

#include <algorithm>
#include <cstring>

#include "platform/Platform.h"

namespace platform::graphics {
namespace {

struct GraphicsState {
    bool active = false;
    uint8_t colour = 15;
    uint8_t background = 0;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight, 0);
    std::vector<TextRow> texts;
    bool changed = false;  // since the last picture
    bool framed = false;   // a picture went out in this session
    uint64_t lastFrame = 0;
    uint64_t serial = 0;
    int updating = 0;  // BeginUpdate depth
    std::function<void(int)> drawnHook;
};

GraphicsState& S() {
    static GraphicsState state;
    return state;
}

void Touched(GraphicsState& s, int textY = -1) {
    s.changed = true;
    if (s.drawnHook) s.drawnHook(textY);
}

// The flag and the time are settled before the backend is called, so a Poll made from inside
// GraphicsFrame finds nothing changed and does not hand over a second picture.
void HandOver(GraphicsState& s) {
    s.framed = true;
    s.lastFrame = NowMicros();
    s.changed = false;
    Current().GraphicsFrame(Snapshot());
}

// Where the texts at pixel row y are kept.
TextRow& TextRowAt(GraphicsState& s, int y) {
    for (TextRow& row : s.texts)
        if (row.y == y) return row;
    // The returned reference points into texts, so it holds only until another row is added or the
    // list is cleared.
    s.texts.push_back(TextRow{});
    s.texts.back().y = y;
    return s.texts.back();
}

}  // namespace

int InitGraph() {
    GraphicsState& s = S();
    if (s.active) return kGrOk;
    // Detection comes before any change to the state, so a failure leaves everything as it was.
    int result = Current().GraphicsDetect();
    if (result != kGrOk) return result;
    s.active = true;
    s.colour = 15;
    s.background = 0;
    std::fill(s.pixels.begin(), s.pixels.end(), 0);
    s.texts.clear();
    // With framed off, the first picture of the session goes out without waiting for an interval.
    s.framed = false;
    s.serial = 0;
    s.updating = 0;
    Current().GraphicsMode(true);
    // Marks the cleared screen as changed, so it is shown even when nothing is drawn on it.
    Touched(s);
    return kGrOk;
}

void CloseGraph() {
    GraphicsState& s = S();
    if (!s.active) return;
    s.active = false;
    s.changed = false;
    Current().GraphicsMode(false);
}

bool GraphicsActive() { return S().active; }

int GetMaxX() { return kWidth - 1; }
int GetMaxY() { return kHeight - 1; }
void SetColor(uint8_t colour) { S().colour = colour & 0x0F; }
uint8_t GetColor() { return S().colour; }

void SetBkColor(uint8_t colour) {
    GraphicsState& s = S();
    // Pixels of value 0 are not rewritten for a new background; the colour travels in the frame.
    // Setting the same one again therefore causes no picture.
    if (s.background == (colour & 0x0F)) return;
    s.background = colour & 0x0F;
    Touched(s);
}

uint8_t GetBkColor() { return S().background; }

void ClearDevice() {
    GraphicsState& s = S();
    std::fill(s.pixels.begin(), s.pixels.end(), 0);
    s.texts.clear();
    Touched(s);
}

void PutPixel(int x, int y, uint8_t colour) {
    GraphicsState& s = S();
    // A negative coordinate becomes a huge unsigned number, so one comparison per axis rejects
    // both ends.
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(kWidth) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(kHeight))
        return;
    s.pixels[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] = colour & 0x0F;
    s.changed = true;
}

uint8_t GetPixel(int x, int y) {
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(kWidth) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(kHeight))
        return 0;
    return S().pixels[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
}

void OutTextXY(int x, int y, std::string_view cp437) {
    GraphicsState& s = S();
    if (cp437.empty()) return;
    for (size_t i = 0; i < cp437.size(); ++i) {
        // The cast keeps codes from 128 up from turning negative where char is signed.
        const auto& glyph = Glyph(static_cast<uint8_t>(cp437[i]));
        int left = x + static_cast<int>(i) * kFontSize;
        for (int row = 0; row < kFontSize; ++row) {
            int py = y + row;
            // Clipping is done per row and per pixel, so text that is partly off the screen still
            // shows the rest.
            if (py < 0 || py >= kHeight) continue;
            uint8_t bits = glyph[static_cast<size_t>(row)];
            for (int col = 0; col < kFontSize; ++col) {
                int px = left + col;
                if ((bits & (0x80 >> col)) && px >= 0 && px < kWidth)
                    s.pixels[static_cast<size_t>(py) * kWidth + static_cast<size_t>(px)] = s.colour;
            }
        }
    }
    // The same text as characters, in the 8-pixel column nearest to each.
    // Like the pixels, a blank leaves what was there, and characters in
    // colour 0 (which shows the background) take it away.
    TextRow& row = TextRowAt(s, y);
    for (size_t i = 0; i < cp437.size(); ++i) {
        // Adding half a cell rounds to the nearest column: x = 11 gives 15 / 8 = 1, x = 12 gives
        // 16 / 8 = 2.
        int column = x + static_cast<int>(i) * kFontSize + kFontSize / 2;
        // Tested before the division, which rounds towards zero and would put -1 into column 0.
        if (column < 0) continue;
        column /= kFontSize;
        if (column >= kTextColumns) break;
        auto code = static_cast<uint8_t>(cp437[i]);
        if (code == ' ') continue;
        row.chars[static_cast<size_t>(column)] = s.colour == 0 ? 0 : code;
        row.colours[static_cast<size_t>(column)] = s.colour;
        // Keeps the exact start that the rounding loses: a character at x = 13 is stored in column
        // 2, which begins at pixel 16.
        row.lefts[static_cast<size_t>(column)] = static_cast<int16_t>(x + static_cast<int>(i) * kFontSize);
    }
    Touched(s, y);
}

void PutPixelMask(const uint64_t* mask, uint8_t colour, size_t first, size_t end) {
    GraphicsState& s = S();
    colour &= 0x0F;
    uint8_t* pixels = s.pixels.data();
    static_assert(kWidth * kHeight % 64 == 0, "every word of the mask covers 64 pixels");
    // Eight pixels at a time: their bits as eight bytes of 00h or FFh.
    static constexpr auto kSpread = [] {
        // Bit k selects byte k, so 05h becomes 0000000000FF00FFh.
        std::array<uint64_t, 256> spread{};
        for (unsigned bits = 0; bits < 256; ++bits)
            for (unsigned k = 0; k < 8; ++k)
                if (bits & (1u << k)) spread[bits] |= uint64_t{0xFF} << (8 * k);
        return spread;
    }();
    const uint64_t fill = uint64_t{colour} * 0x0101010101010101u;
    // An end beyond the mask is cut to kMaskWords, and a first at or past the end draws nothing.
    for (size_t w = first; w < std::min(end, kMaskWords); ++w) {
        uint64_t bits = mask[w];
        if (bits == 0) continue;
        uint8_t* p = pixels + 64 * w;
        for (int k = 0; k < 8; ++k, bits >>= 8) {
            uint64_t set = kSpread[bits & 0xFF], v;
            // memcpy reads eight pixels as one word without breaking alignment or aliasing rules.
            // Byte k of the word is pixel k because the low byte comes first in memory.
            std::memcpy(&v, p + 8 * k, sizeof v);
            // Bytes that are 00h in set keep their old pixel, and those that are FFh take the fill
            // colour.
            v = (v & ~set) | (fill & set);
            std::memcpy(p + 8 * k, &v, sizeof v);
        }
    }
    Touched(s);
}

// The array is never resized, so this pointer stays good, and shows later drawing, until
// ResetGraphics replaces the state.
const uint8_t* Pixels() { return S().pixels.data(); }
const std::vector<TextRow>& Texts() { return S().texts; }

// Copies pixels and texts, so a backend may keep the frame while drawing goes on. Every call uses
// up a serial number, including calls made outside HandOver.
FramePtr Snapshot() {
    GraphicsState& s = S();
    auto frame = std::make_shared<Frame>();
    frame->pixels = s.pixels;
    frame->texts = s.texts;
    frame->background = s.background;
    frame->serial = ++s.serial;
    return frame;
}

void Poll() {
    GraphicsState& s = S();
    if (!s.active || !s.changed) return;
    if (s.updating > 0) return;
    // With the last picture at 1,000,000, polls up to 1,099,999 return here and one at 1,100,000
    // hands over.
    if (s.framed && NowMicros() - s.lastFrame < kFrameMicros) return;
    HandOver(s);
}

void BeginUpdate() { ++S().updating; }

void EndUpdate() {
    GraphicsState& s = S();
    // A call without a matching BeginUpdate is ignored, so the depth never goes negative; an inner
    // one, such as 2 to 1, only counts down.
    if (s.updating == 0 || --s.updating > 0) return;
    Poll();
}

void Flush() {
    GraphicsState& s = S();
    if (!s.active || !s.changed || s.updating > 0) return;
    if (s.framed) {
        uint64_t since = NowMicros() - s.lastFrame;
        // The wait may hand it over itself.
        if (since < kFrameMicros) WaitMicros(kFrameMicros - since);
    }
    // Both flags are read again because the backend runs during the wait and may have polled.
    if (s.active && s.changed) HandOver(s);
}

void SetDrawnHookForTests(std::function<void(int)> hook) { S().drawnHook = std::move(hook); }

void ResetGraphics() { S() = GraphicsState{}; }

}  // namespace platform::graphics
