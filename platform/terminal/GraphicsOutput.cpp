#include "platform/terminal/GraphicsOutput.h"

#include <chafa.h>

#include <algorithm>
#include <array>

#include "platform/Cp437.h"

namespace platform::terminal::graphics_output {
namespace {

constexpr int kSymbolPixels = 8;  // the work cell the symbols are matched in
constexpr gunichar kBrailleBlank = 0x2800, kBrailleFull = 0x28FF;

struct Cell {
    std::string text = " ";
    int fg = 7, bg = 0;
    bool operator==(const Cell&) const = default;
};

void AppendUtf8(std::string& out, gunichar c) {
    char buf[8];
    int n = g_unichar_to_utf8(c, buf);
    out.append(buf, static_cast<size_t>(n));
}

std::vector<uint8_t> Rgba(const std::vector<uint8_t>& colours, uint8_t background) {
    std::vector<uint8_t> rgba(colours.size() * 4);
    for (size_t i = 0; i < colours.size(); ++i) {
        uint32_t c = renderer::VgaRgb(colours[i] ? colours[i] : background);
        rgba[4 * i] = static_cast<uint8_t>(c >> 16);
        rgba[4 * i + 1] = static_cast<uint8_t>(c >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(c);
        rgba[4 * i + 3] = 0xFF;
    }
    return rgba;
}

ChafaSymbolMap* SymbolMap(Output output) {
    ChafaSymbolMap* map = chafa_symbol_map_new();
    chafa_symbol_map_add_by_range(map, ' ', ' ');
    if (output == Output::Blocks) {
        for (gunichar c : {0x2580u, 0x2584u, 0x2588u, 0x258Cu, 0x2590u}) chafa_symbol_map_add_by_range(map, c, c);
    } else {
        chafa_symbol_map_add_by_range(map, kBrailleBlank + 1, kBrailleFull);
    }
    return map;
}

// The whole terminal in the background colour, as a graphics screen is.
void Clear(std::string& out, int background, renderer::Colours colours) {
    renderer::AppendColours(out, 7, background, colours);
    out += "\x1b[2J\x1b[?25l";
}

// The symbol of the dots (Braille: 2 x 4; blocks: upper and lower half)
// that hold any lit pixel of a cell.
gunichar SparseSymbol(const std::vector<uint8_t>& pooled, int width, int row, int column, Output output) {
    auto litIn = [&](int x0, int x1, int y0, int y1) {
        for (int y = row * kSymbolPixels + y0; y < row * kSymbolPixels + y1; ++y)
            for (int x = column * kSymbolPixels + x0; x < column * kSymbolPixels + x1; ++x)
                if (pooled[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]) return true;
        return false;
    };
    if (output == Output::Blocks) {
        bool upper = litIn(0, kSymbolPixels, 0, kSymbolPixels / 2);
        bool lower = litIn(0, kSymbolPixels, kSymbolPixels / 2, kSymbolPixels);
        return upper && lower ? 0x2588 : upper ? 0x2580 : 0x2584;
    }
    // Braille dot bits: 1 4 / 2 5 / 3 6 / 7 8, left column first.
    static constexpr int kDotBit[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};
    gunichar bits = 0;
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 2; ++dx)
            if (litIn(dx * 4, dx * 4 + 4, dy * 2, dy * 2 + 2)) bits |= 1u << kDotBit[dy][dx];
    return bits ? kBrailleBlank + bits : ' ';
}

// Where the graphics screen begins: with the page where that fits; a
// terminal too short for the page shows the whole picture in fewer rows.
int PageTop(int terminalRows) { return std::max(renderer::RowOffset(terminalRows), 0); }

// The picture without the pixels of its texts, for an output that shows
// them as characters: a glyph must not show beside its character, nor
// spill into the neighbouring cells.
graphics::Frame WithoutTexts(const graphics::Frame& frame) {
    graphics::Frame bare;
    bare.pixels = frame.pixels;
    bare.background = frame.background;
    for (const graphics::TextRow& text : frame.texts)
        for (int column = 0; column < graphics::kTextColumns; ++column) {
            if (!text.chars[static_cast<size_t>(column)]) continue;
            int left = text.lefts[static_cast<size_t>(column)];
            for (int y = std::max(text.y, 0); y < std::min(text.y + graphics::kFontSize, graphics::kHeight); ++y)
                for (int x = std::max(left, 0); x < std::min(left + graphics::kFontSize, graphics::kWidth); ++x)
                    bare.pixels[static_cast<size_t>(y) * graphics::kWidth + static_cast<size_t>(x)] = 0;
        }
    return bare;
}

// Characters written one after the other: moves and colours only where
// they change.
struct CharacterWriter {
    std::string& out;
    int background;
    renderer::Colours colours;
    int row = -1, column = -1, fg = -1;

    void Put(int atRow, int atColumn, std::string_view text, int colour) {
        if (atRow != row || atColumn != column) renderer::AppendMove(out, atRow, atColumn);
        if (colour != fg) renderer::AppendColours(out, colour, background, colours);
        out += text;
        row = atRow;
        column = atColumn + 1;
        fg = colour;
    }
};

}  // namespace

int SymbolRows(int terminalRows) { return std::clamp(terminalRows, 1, renderer::kRows); }

int TextRowFor(int y, int rows) {
    return std::clamp((y + graphics::kFontSize / 2) * rows / graphics::kHeight, 0, rows - 1);
}

Placement PlaceImage(const Settings& s) {
    Placement p;
    p.cellWidth = s.cellWidth > 0 ? s.cellWidth : 8;
    p.cellHeight = s.cellHeight > 0 ? s.cellHeight : 16;
    // The whole terminal, not only the page's cells; a sixel image that
    // reaches the last row scrolls the terminal.
    int areaRows = s.terminalRows - (s.output == Output::Sixel ? 1 : 0);
    int areaColumns = s.terminalColumns;
    areaRows = std::max(areaRows, 1);
    areaColumns = std::max(areaColumns, 1);
    // As large as fits, never larger than the screen itself, in its shape.
    const int areaWidth = areaColumns * p.cellWidth, areaHeight = areaRows * p.cellHeight;
    if (areaWidth * graphics::kHeight <= areaHeight * graphics::kWidth) {
        p.imageWidth = std::min(graphics::kWidth, areaWidth);
        p.imageHeight = p.imageWidth * graphics::kHeight / graphics::kWidth;
    } else {
        p.imageHeight = std::min(graphics::kHeight, areaHeight);
        p.imageWidth = p.imageHeight * graphics::kWidth / graphics::kHeight;
    }
    // Sixels come in bands of six pixel rows, and a part band is left out.
    if (s.output == Output::Sixel && p.imageHeight % 6) {
        p.imageHeight = std::max(p.imageHeight - p.imageHeight % 6, 6);
        p.imageWidth = p.imageHeight * graphics::kWidth / graphics::kHeight;
    }
    p.imageWidth = std::max(p.imageWidth, 1);
    p.imageHeight = std::max(p.imageHeight, 1);
    p.columns = std::min(areaColumns, (p.imageWidth + p.cellWidth - 1) / p.cellWidth);
    p.rows = std::min(areaRows, (p.imageHeight + p.cellHeight - 1) / p.cellHeight);
    // Centred, as the page is.
    p.row = (areaRows - p.rows) / 2;
    p.column = (areaColumns - p.columns) / 2;
    return p;
}

bool ShownSmaller(const Placement& p) {
    return p.imageWidth < graphics::kWidth || p.imageHeight < graphics::kHeight;
}

std::vector<TextCell> TextCells(const graphics::Frame& frame, const Settings& s) {
    std::vector<TextCell> cells;
    const Placement p = PlaceImage(s);
    if (!ShownSmaller(p)) return cells;
    // In the page's columns, as the symbols have them: the picture's own
    // columns may be narrower than a character.  In the row where the middle
    // of the text lands in the picture.
    const int left = renderer::ColumnOffset(s.terminalColumns);
    for (const graphics::TextRow& text : frame.texts) {
        int y = (text.y + graphics::kFontSize / 2) * p.imageHeight / graphics::kHeight;
        int row = p.row + std::clamp(y / p.cellHeight, 0, p.rows - 1);
        for (int column = 0; column < graphics::kTextColumns; ++column) {
            uint8_t code = text.chars[static_cast<size_t>(column)];
            if (!code || left + column >= s.terminalColumns) continue;
            cells.push_back({row, left + column, code, text.colours[static_cast<size_t>(column)]});
        }
    }
    return cells;
}

std::vector<uint8_t> ScaleDown(const graphics::Frame& frame, int width, int height) {
    const int sw = graphics::kWidth, sh = graphics::kHeight;
    width = std::clamp(width, 1, sw);
    height = std::clamp(height, 1, sh);
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
    std::vector<uint8_t> row(static_cast<size_t>(sw));
    for (int ty = 0; ty < height; ++ty) {
        int y0 = ty * sh / height, y1 = std::max(y0 + 1, (ty + 1) * sh / height);
        std::fill(row.begin(), row.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = frame.pixels.data() + static_cast<size_t>(y) * sw;
            for (int x = 0; x < sw; ++x) row[static_cast<size_t>(x)] = std::max(row[static_cast<size_t>(x)], src[x]);
        }
        uint8_t* dst = out.data() + static_cast<size_t>(ty) * static_cast<size_t>(width);
        for (int tx = 0; tx < width; ++tx) {
            int x0 = tx * sw / width, x1 = std::max(x0 + 1, (tx + 1) * sw / width);
            dst[tx] = *std::max_element(row.begin() + x0, row.begin() + x1);
        }
    }
    return out;
}

std::vector<uint8_t> ImagePixels(const graphics::Frame& frame, const Settings& s) {
    Placement p = PlaceImage(s);
    const int width = std::min(p.imageWidth, p.columns * p.cellWidth);
    const int height = std::min(p.imageHeight, p.rows * p.cellHeight);
    return ScaleDown(ShownSmaller(p) ? WithoutTexts(frame) : frame, width, height);
}

struct Encoder::Impl {
    ChafaTermInfo* terminal = nullptr;
    ChafaSymbolMap* braille = nullptr;
    ChafaSymbolMap* blocks = nullptr;
    std::vector<Cell> shown;  // what the symbol output left on the terminal
    bool valid = false;
    std::vector<TextCell> characters;  // written over the last image

    Impl() {
        // A picture is small: made on the thread that encodes it, with no
        // threads of the library's own, which would be more runnable
        // threads than cores and, where none can be made, wait for ever.
        chafa_set_n_threads(1);
        terminal = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
        // One image under a fixed id and placement, replaced in place; no
        // answers, and the cursor stays where it is.
        std::string begin = "\x1b_Ga=T,i=" + std::to_string(kKittyImageId) +
                            ",p=1,q=2,C=1,f=%1,s=%2,v=%3,c=%4,r=%5,m=1\x1b\\";
        chafa_term_info_set_seq(terminal, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1, begin.c_str(), nullptr);
        braille = SymbolMap(Output::Symbols);
        blocks = SymbolMap(Output::Blocks);
    }
    ~Impl() {
        chafa_symbol_map_unref(braille);
        chafa_symbol_map_unref(blocks);
        chafa_term_info_unref(terminal);
    }

    void Symbols(const graphics::Frame& frame, const Settings& s, bool full, std::string& out);
    void Image(const graphics::Frame& frame, const Settings& s, bool full, std::string& out);
};

void Encoder::Impl::Symbols(const graphics::Frame& frame, const Settings& s, bool full, std::string& out) {
    const int rows = SymbolRows(s.terminalRows), columns = renderer::kColumns;
    const int width = columns * kSymbolPixels, height = rows * kSymbolPixels;
    // Texts stand as characters; the symbols show which other pixels are
    // lit, each cell in the highest colour it holds.
    std::vector<uint8_t> pooled = ScaleDown(WithoutTexts(frame), width, height);
    std::vector<uint8_t> rgba(pooled.size() * 4, 0xFF);
    for (size_t i = 0; i < pooled.size(); ++i)
        if (!pooled[i]) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = 0;

    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, columns, rows);
    chafa_canvas_config_set_cell_geometry(config, kSymbolPixels, kSymbolPixels);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_FGBG);
    chafa_canvas_config_set_fg_color(config, 0xFFFFFF);
    chafa_canvas_config_set_bg_color(config, 0x000000);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_symbol_map(config, s.output == Output::Blocks ? blocks : braille);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(), width, height, width * 4);

    const int background = frame.background;
    std::vector<Cell> cells(static_cast<size_t>(rows * columns));
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            gunichar c = chafa_canvas_get_char_at(canvas, column, row);
            uint8_t lit = 0;
            for (int y = row * kSymbolPixels; y < (row + 1) * kSymbolPixels; ++y)
                for (int x = column * kSymbolPixels; x < (column + 1) * kSymbolPixels; ++x)
                    lit = std::max(lit, pooled[static_cast<size_t>(y * width + x)]);
            if (c == kBrailleBlank) c = ' ';
            // A few lit pixels are closer to a blank cell than to any symbol;
            // they are shown all the same, as the dots or half they fall in.
            if (c == ' ' && lit) c = SparseSymbol(pooled, width, row, column, s.output);
            if (!lit) c = ' ';
            Cell& cell = cells[static_cast<size_t>(row * columns + column)];
            cell.text.clear();
            AppendUtf8(cell.text, c);
            cell.fg = c == ' ' ? 7 : lit;
            cell.bg = background;
        }
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);

    // The texts as characters where they stand.
    for (const graphics::TextRow& text : frame.texts) {
        int row = TextRowFor(text.y, rows);
        for (int column = 0; column < columns; ++column) {
            uint8_t code = text.chars[static_cast<size_t>(column)];
            if (!code) continue;
            Cell& cell = cells[static_cast<size_t>(row * columns + column)];
            cell.text = Cp437ToUtf8(code);
            cell.fg = text.colours[static_cast<size_t>(column)];
            cell.bg = background;
        }
    }

    if (full || !valid || shown.size() != cells.size()) {
        Clear(out, background, s.colours);
        shown.assign(cells.size(), Cell{});
        full = true;
    }
    const int top = PageTop(s.terminalRows), left = renderer::ColumnOffset(s.terminalColumns);
    int atRow = -1, atColumn = -1, fg = -1, bg = -1;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const Cell& cell = cells[static_cast<size_t>(row * columns + column)];
            Cell& before = shown[static_cast<size_t>(row * columns + column)];
            if (!full && cell == before) continue;
            if (atRow != row || atColumn != column) renderer::AppendMove(out, top + row, left + column);
            if (cell.fg != fg || cell.bg != bg) {
                renderer::AppendColours(out, cell.fg, cell.bg, s.colours);
                fg = cell.fg;
                bg = cell.bg;
            }
            out += cell.text;
            atRow = row;
            atColumn = column + 1;
            before = cell;
        }
    valid = true;
}

void Encoder::Impl::Image(const graphics::Frame& frame, const Settings& s, bool full, std::string& out) {
    Placement p = PlaceImage(s);
    // Drawn smaller than the screen, the 8 x 8 texts would lose rows and
    // columns of their pixels: they stand as characters over the picture.
    std::vector<TextCell> texts = TextCells(frame, s);
    if (full) characters.clear();
    CharacterWriter gone{out, frame.background, s.colours};
    for (const TextCell& old : characters) {
        bool still = std::any_of(texts.begin(), texts.end(),
                                 [&](const TextCell& t) { return t.row == old.row && t.column == old.column; });
        if (!still) gone.Put(old.row, old.column, " ", 7);
    }
    // As large as the image's cells, which sixels take in whole bands.
    const int width = p.columns * p.cellWidth;
    int height = p.rows * p.cellHeight;
    if (s.output == Output::Sixel) height -= height % 6;
    std::vector<uint8_t> colours(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    std::vector<uint8_t> picture = ImagePixels(frame, s);
    int pw = std::min(p.imageWidth, width), ph = std::min(p.imageHeight, height);
    for (int y = 0; y < ph; ++y)
        std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(y) * pw, pw,
                    colours.begin() + static_cast<std::ptrdiff_t>(y) * width);
    std::vector<uint8_t> rgba = Rgba(colours, frame.background);
    if (s.output == Output::Kitty) {
        // A kitty image lies over the text: clear where the characters
        // stand, so that they show through.
        for (const TextCell& t : texts) {
            int x0 = (t.column - p.column) * p.cellWidth, y0 = (t.row - p.row) * p.cellHeight;
            for (int y = std::max(y0, 0); y < std::min(y0 + p.cellHeight, height); ++y)
                for (int x = std::max(x0, 0); x < std::min(x0 + p.cellWidth, width); ++x)
                    rgba[4 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) + 3] = 0;
        }
    }

    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_pixel_mode(config,
                                       s.output == Output::Kitty ? CHAFA_PIXEL_MODE_KITTY : CHAFA_PIXEL_MODE_SIXELS);
    chafa_canvas_config_set_geometry(config, p.columns, p.rows);
    chafa_canvas_config_set_cell_geometry(config, p.cellWidth, p.cellHeight);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(), width, height, width * 4);
    GString* image = chafa_canvas_print(canvas, terminal);
    renderer::AppendMove(out, p.row, p.column);
    out.append(image->str, image->len);
    g_string_free(image, TRUE);
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);
    // After the image, which may have covered them.
    CharacterWriter writer{out, frame.background, s.colours};
    for (const TextCell& t : texts) writer.Put(t.row, t.column, Cp437ToUtf8(t.code), t.colour);
    characters = std::move(texts);
}

Encoder::Encoder() : impl_(new Impl) {}
Encoder::~Encoder() { delete impl_; }

void Encoder::Encode(const graphics::Frame& frame, const Settings& settings, bool full, std::string& out) {
    if (settings.output == Output::Sixel || settings.output == Output::Kitty) {
        // An image arrives whole anyway, and is too large for a terminal
        // to hold back as one synchronized update.
        impl_->valid = false;
        if (full) Clear(out, frame.background, settings.colours);
        impl_->Image(frame, settings, full, out);
        return;
    }
    out += "\x1b[?2026h";
    impl_->Symbols(frame, settings, full, out);
    out += "\x1b[?2026l";
}

std::string Leave(const Settings& settings) {
    if (settings.output != Output::Kitty) return {};
    return "\x1b_Ga=d,d=I,i=" + std::to_string(kKittyImageId) + ",q=2\x1b\\";
}

}  // namespace platform::terminal::graphics_output
