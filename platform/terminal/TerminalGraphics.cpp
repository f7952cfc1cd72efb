#include "platform/terminal/TerminalGraphics.h"

#include <unistd.h>


#include "platform/Video.h"
#include "platform/terminal/GraphicsPresenter.h"
#include "platform/terminal/Lifecycle.h"

namespace platform::terminal::graphics_mode {
namespace {

struct GraphicsModeState {
    Capabilities capabilities;
    Capabilities chosenFrom;  // what the output was chosen from
    bool active = false;
    bool noticeShown = false;
    graphics_output::Settings settings;
    graphics::FramePtr latest;
    bool nextFull = true;
};

GraphicsModeState& S() {
    static GraphicsModeState state;
    return state;
}

GraphicsPresenter& Presenter() {
    static GraphicsPresenter presenter(STDOUT_FILENO);
    return presenter;
}

// The terminal's size in cells and, where it tells, in pixels.
void Measure(GraphicsModeState& s, const TerminalInfo& terminal) {
    s.settings.terminalRows = terminal.rows;
    s.settings.terminalColumns = terminal.columns;
    s.settings.colours = terminal.colours;
    s.settings.cellWidth = terminal.cellWidth;
    s.settings.cellHeight = terminal.cellHeight;
}

void Show(GraphicsModeState& s) {
    if (!s.latest || s.noticeShown) return;
    Presenter().Submit(s.latest, s.settings, s.nextFull);
    s.nextFull = false;
}

}  // namespace

graphics_output::Output ChooseOutput(const Capabilities& c) {
    using graphics_output::Output;
    if (c.linuxConsole) return Output::Blocks;  // its font has no Braille
    if (c.multiplexer) return Output::Symbols;  // images would not reach the terminal whole
    if (c.kittyGraphics) return Output::Kitty;
    if (c.sixel && c.cellSizeKnown) return Output::Sixel;  // placed by pixels, so only when their size is known
    return Output::Symbols;
}

std::string KittyQuery(const TerminalInfo& terminal) {
    if (!terminal.interactive || terminal.linuxConsole || terminal.multiplexer) return {};
    return "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
}

void NoteDeviceAttributes(bool sixel) { S().capabilities.sixel = sixel; }
void NoteKittyGraphics(bool ok) { S().capabilities.kittyGraphics = ok; }

int Detect(const TerminalInfo& terminal) {
    // Symbols need colours to tell the figure from the texts; a monochrome
    // terminal has no graphics adapter.
    if (!terminal.interactive || terminal.colours == renderer::Colours::Monochrome) return graphics::kGrNotDetected;
    return graphics::kGrOk;
}

// The output for what the terminal has said so far.
void Choose(GraphicsModeState& s, const TerminalInfo& terminal) {
    Capabilities c = s.capabilities;
    c.cellSizeKnown = s.settings.cellWidth > 0 && s.settings.cellHeight > 0;
    c.multiplexer = terminal.multiplexer;
    c.linuxConsole = terminal.linuxConsole;
    s.settings.output = ChooseOutput(c);
    // A signal in the middle of an image: end it before the terminal is
    // put back, and take a kitty image with it.
    std::string cleanup = "\x1b\\" + graphics_output::Leave(s.settings);
    lifecycle::SetGraphicsCleanup(cleanup.c_str());
}

void Enter(const TerminalInfo& terminal) {
    GraphicsModeState& s = S();
    Measure(s, terminal);
    Choose(s, terminal);
    s.chosenFrom = s.capabilities;
    s.active = true;
    s.noticeShown = false;
    s.latest.reset();
    s.nextFull = true;
}

void Frame(graphics::FramePtr frame) {
    GraphicsModeState& s = S();
    if (!s.active) return;
    s.latest = std::move(frame);
    Show(s);
}

std::string Leave() {
    GraphicsModeState& s = S();
    if (!s.active) return {};
    // The last picture handed over is the screen as it was left (a pass
    // that could not open its file shows its title until here).
    Presenter().Finish();
    s.active = false;
    s.latest.reset();
    lifecycle::SetGraphicsCleanup("");
    return graphics_output::Leave(s.settings);
}

bool Active() { return S().active; }

std::string Present(const TerminalInfo& terminal, bool redraw) {
    GraphicsModeState& s = S();
    std::string out;
    if (!(s.capabilities == s.chosenFrom)) {
        // The answers to the start-up queries came in only now.
        Presenter().Drain();
        out += graphics_output::Leave(s.settings);
        s.chosenFrom = s.capabilities;
        Choose(s, terminal);
        redraw = true;
    }
    if (redraw) {
        Presenter().Drain();
        Measure(s, terminal);
        s.nextFull = true;
    }
    bool fits = renderer::Fits(terminal.rows, terminal.columns);
    if (!fits && (!s.noticeShown || redraw)) {
        // The same notice as for the text page, until it fits again.
        Presenter().Drain();
        out += graphics_output::Leave(s.settings);
        renderer::Frame notice;
        notice.page = VisiblePage();
        notice.colours = terminal.colours;
        notice.terminalRows = terminal.rows;
        notice.terminalColumns = terminal.columns;
        renderer::Invalidate();
        renderer::Render(notice, out);
        s.noticeShown = true;
        return out;
    }
    if (fits && s.noticeShown) {
        s.noticeShown = false;
        s.nextFull = true;
        redraw = true;
    }
    if (redraw) Show(s);
    graphics::Poll();
    return out;
}

}  // namespace platform::terminal::graphics_mode
