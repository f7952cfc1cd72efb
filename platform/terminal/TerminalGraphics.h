// Graphics mode in the terminal: which output the terminal gets, found from
// its answers to the start-up queries, and the switching between the text
// page and the pictures.
#pragma once

#include <string>
#include <string_view>

#include "platform/Graphics.h"
#include "platform/terminal/GraphicsOutput.h"
#include "platform/terminal/Renderer.h"

namespace platform::terminal::graphics_mode {

// What the terminal has said about itself and where it runs.
struct Capabilities {
    bool kittyGraphics = false;  // answered the kitty graphics query with OK
    bool sixel = false;          // the device attributes list sixel graphics (4)
    bool cellSizeKnown = false;  // the terminal reports its size in pixels
    bool multiplexer = false;    // inside tmux or screen
    bool linuxConsole = false;
    bool operator==(const Capabilities&) const = default;
};
graphics_output::Output ChooseOutput(const Capabilities& c);

// The terminal as the backend knows it.
struct TerminalInfo {
    bool interactive = false;
    bool linuxConsole = false;
    bool multiplexer = false;  // inside tmux or screen
    renderer::Colours colours = renderer::Colours::Sixteen;
    int rows = 25, columns = 80;
    int cellWidth = 0, cellHeight = 0;  // in pixels; 0 where it does not tell
};

// The query that asks for kitty graphics, sent before the device
// attributes query; empty where no image can be shown anyway.
std::string KittyQuery(const TerminalInfo& terminal);
void NoteDeviceAttributes(bool sixel);
void NoteKittyGraphics(bool ok);

// The backend's graphics operations.
int Detect(const TerminalInfo& terminal);
void Enter(const TerminalInfo& terminal);
void Frame(graphics::FramePtr frame);
// Returns what must be written, after the pictures have stopped, before
// the text page is repainted in full.
std::string Leave();
bool Active();

// From the backend's presenting: hand over a due picture; after a resize
// or a resumption (redraw) the newest picture again in full.  Returns what
// the backend must write itself (the too-small notice).
std::string Present(const TerminalInfo& terminal, bool redraw);

}  // namespace platform::terminal::graphics_mode
