// The graphics screen as terminal output, through libchafa: an image in
// the kitty graphics protocol or in sixels where the terminal shows them,
// otherwise Unicode symbols every monospace font has (Braille patterns; the
// half blocks of the code page on the Linux console).  The symbols, and an
// image drawn smaller than the screen, have the screen's texts as real
// characters in the cells where they stand.
//
// Writes into a string, so that it can be checked without a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/terminal/Renderer.h"

namespace platform::terminal::graphics_output {

enum class Output {
    Symbols,  // Braille patterns
    Blocks,   // half blocks, for fonts without Braille
    Sixel,
    Kitty,
};

// The one kitty image the screen is shown as, replaced in place.
inline constexpr int kKittyImageId = 4242;

struct Settings {
    Output output = Output::Symbols;
    renderer::Colours colours = renderer::Colours::Sixteen;
    int terminalRows = 25, terminalColumns = 80;
    int cellWidth = 0, cellHeight = 0;  // pixels of a cell; 0 when unknown
};

// Where an image goes and how large it is drawn: in cells from the
// terminal's top left (0-based) and in pixels.
struct Placement {
    int row = 0, column = 0, rows = 0, columns = 0;
    int cellWidth = 0, cellHeight = 0;
    int imageWidth = 0, imageHeight = 0;  // the screen's picture inside it
};
Placement PlaceImage(const Settings& settings);
// Whether the picture is drawn smaller than the screen.
bool ShownSmaller(const Placement& p);

// The texts of a picture drawn smaller than the screen, as characters in
// the terminal's cells (0-based); none where it is drawn whole.
struct TextCell {
    int row = 0, column = 0;
    uint8_t code = 0, colour = 0;
};
std::vector<TextCell> TextCells(const graphics::Frame& frame, const Settings& settings);

// Rows of the symbol output and the row a text at pixel row y stands in.
int SymbolRows(int terminalRows);
int TextRowFor(int y, int rows);

class Encoder {
public:
    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Appends what brings the terminal to this picture; full when the
    // terminal may show anything (the first picture, a resize).
    void Encode(const graphics::Frame& frame, const Settings& settings, bool full, std::string& out);

private:
    struct Impl;
    Impl* impl_;
};

// What takes the picture away again before the text page returns.
std::string Leave(const Settings& settings);

// Colours of the screen as the image shows them: pixels scaled to w x h,
// a pixel of the result taking the highest colour number of those it
// covers, so that single points and thin strokes stay visible.
std::vector<uint8_t> ScaleDown(const graphics::Frame& frame, int width, int height);
// The picture as an image shows it: scaled to fit, without the texts that
// stand as characters over it.
std::vector<uint8_t> ImagePixels(const graphics::Frame& frame, const Settings& settings);

}  // namespace platform::terminal::graphics_output
