// Encodes one picture of the graphics progress screen in every terminal
// output, for a check by an independent emulator and decoders
// (check_graphics.py).
//
//   graphics_dump DIR   writes DIR/frame.raw (640 x 480 colour numbers),
//                       DIR/NAME.out and DIR/NAME.raw (the picture at the
//                       size it is drawn) per case, and DIR/cases.json
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/headless/Headless.h"
#include "platform/terminal/GraphicsOutput.h"
#include "progress/Fern.h"
#include "progress/GraphicsProgress.h"

namespace gfx = platform::graphics;
namespace out = platform::terminal::graphics_output;

namespace {

void Write(const std::string& path, const std::string& bytes) {
    // Binary mode and the explicit length below keep each byte as it is, zeros included, which a
    // picture has wherever its colour number is 0.
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: graphics_dump DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    platform::headless::HeadlessBackend machine;
    // The backend is made active before the first graphics call, so the picture is drawn without a
    // terminal; terminal sizes enter only through the table of cases.
    machine.Activate();
    gfx::InitGraph();
    // The end of an encryption's first pass over a one-byte file: title,
    // the whole figure, 100.00 and the prompt.
    progress::graphics::OpenProgress({passes::Direction::Encrypt, 1});
    progress::graphics::StepProgress(1, 1, 100.0);
    progress::fern::Sync();
    // No pass runs here, so the closing texts are drawn directly, before the snapshot is taken.
    gfx::OutTextXY(326, 20, "complete!");
    gfx::OutTextXY(10, 50, "Please press any key...");
    // One snapshot serves all cases, so their outputs differ only through the settings.
    gfx::FramePtr frame = gfx::Snapshot();
    Write(dir + "/frame.raw", Bytes(frame->pixels));

    struct Case {
        const char* name;
        out::Output output;
        int rows, columns, cellWidth, cellHeight;
    };
    // Cell sizes of 0 mean unknown. A sixel must end above the last row: 25 rows of 16 pixels
    // leave 24 x 16 = 384, too few for 480, so sixel_scaled is drawn smaller, while sixel_native
    // has 25 x 20 = 500 and keeps full size.
    const Case cases[] = {
        {"symbols25", out::Output::Symbols, 25, 80, 0, 0},
        {"symbols24", out::Output::Symbols, 24, 80, 0, 0},
        {"symbols_wide", out::Output::Symbols, 40, 120, 0, 0},
        {"blocks25", out::Output::Blocks, 25, 80, 0, 0},
        {"sixel_native", out::Output::Sixel, 26, 80, 8, 20},
        {"sixel_scaled", out::Output::Sixel, 25, 80, 8, 16},
        {"sixel_vt340", out::Output::Sixel, 24, 80, 6, 13},  // xterm's default font
        {"sixel_large", out::Output::Sixel, 63, 240, 8, 17},
        {"kitty", out::Output::Kitty, 25, 80, 9, 18},
        {"kitty_native", out::Output::Kitty, 30, 100, 8, 16},
    };
    std::string json = "[";
    for (const Case& c : cases) {
        out::Settings settings;
        settings.output = c.output;
        settings.terminalRows = c.rows;
        settings.terminalColumns = c.columns;
        settings.cellWidth = c.cellWidth;
        settings.cellHeight = c.cellHeight;
        // An encoder remembers the last picture and may write only what changed, so each case gets
        // a fresh one and asks for the whole picture.
        out::Encoder encoder;
        std::string bytes;
        encoder.Encode(*frame, settings, true, bytes);
        Write(dir + "/" + c.name + ".out", bytes);
        // The bytes that leave the picture go to a file of their own, so .out ends with the
        // picture still shown.
        Write(dir + "/" + c.name + ".leave", out::Leave(settings));
        out::Placement p = out::PlaceImage(settings);
        Write(dir + "/" + c.name + ".raw", Bytes(out::ImagePixels(*frame, settings)));
        char entry[512];
        // The comma depends on json holding more than its opening bracket. Names go in unescaped
        // and must stay free of quotes and backslashes; an entry beyond 511 characters would be
        // cut and break the JSON.
        std::snprintf(entry, sizeof entry,
                      "%s{\"name\": \"%s\", \"output\": %d, \"rows\": %d, \"columns\": %d, \"symbolRows\": %d, "
                      "\"place\": {\"row\": %d, \"column\": %d, \"rows\": %d, \"columns\": %d, \"cellWidth\": %d, "
                      "\"cellHeight\": %d, \"imageWidth\": %d, \"imageHeight\": %d}}",
                      json.size() > 1 ? ", " : "", c.name, static_cast<int>(c.output), c.rows, c.columns,
                      out::SymbolRows(c.rows), p.row, p.column, p.rows, p.columns, p.cellWidth, p.cellHeight,
                      p.imageWidth, p.imageHeight);
        json += entry;
    }
    json += "]\n";
    Write(dir + "/cases.json", json);
    return 0;
}
