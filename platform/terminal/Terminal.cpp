#include "platform/terminal/Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/Cp437.h"
#include "platform/Input.h"
#include "platform/Video.h"
#include "platform/terminal/Environment.h"
#include "platform/terminal/InputParser.h"
#include "platform/terminal/Keyboard.h"
#include "platform/terminal/Lifecycle.h"
#include "platform/terminal/Renderer.h"
#include "platform/terminal/TerminalGraphics.h"
#include "platform/terminal/Write.h"

namespace platform::terminal {
namespace {

// Frames at most this often while the program draws without polling.
constexpr uint64_t kFrameMicros = 16'000;
// After this long without input or output a busy poll sleeps until input
// arrives or the next timed event is due (a sequence's or a held press's
// time-out, the clock's next second), but at most this long: an idle menu
// wakes about ten times a second, and input still wakes it at once.
constexpr uint64_t kIdleMicros = 60'000;
constexpr uint64_t kIdleSleepMicros = 100'000;
// The shortest time a press is seen held, however fast its release came,
// and a release seen, however fast the next press came.
constexpr uint64_t kShortestHoldMicros = 30'000;
// How long the end waits for the answer to the start-up query, so that it
// does not land in the shell.
constexpr uint64_t kQueryDrainMicros = 200'000;

struct TerminalState {
    bool interactive = false;
    bool linuxConsole = false;
    bool multiplexer = false;
    bool shutDown = false;
    renderer::Colours colours = renderer::Colours::Sixteen;
    bool cursorShapes = true;
    bool legacyComputing = false;  // the terminal draws those symbols itself
    int rows = 25, columns = 80;
    int cellWidth = 0, cellHeight = 0;  // in pixels, where the terminal tells
    uint64_t lastPresent = 0;
    uint64_t lastActivity = 0;
    bool queryAnswered = false;  // the device attributes came back
    bool kitty = false;
    bool sounding = false;
    bool mouseSeen = false;      // the terminal has told where the mouse is
    bool swallowClick = false;   // a click that ended a stand-in modifier
    uint16_t lastButtons = 0;
    std::vector<parser::Event> events;
    // Events after a press wait until the press has been held a moment: a
    // click or a tap of Alt that came in one read must still be seen held
    // by a loop that polls the keyboard and the mouse in turn.
    std::vector<parser::Event> deferred;
    uint64_t holdUntil = 0;
    std::array<std::string_view, 256> lookalikes;
    std::string out;
    // What the last frame was made from: a busy loop that changes nothing
    // costs a comparison, not a render.
    std::array<uint8_t, renderer::kColumns * renderer::kRows * 2> lastPage{};
    std::array<int, 10> lastState{};
    int lastGlyphLoads = -1;
    bool framed = false;
};

TerminalState g;

uint64_t Monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void WriteAll(std::string_view data) { terminal::WriteAll(STDOUT_FILENO, data); }

// A program that shows or waits for the time of day sees each new second.
uint64_t MicrosToNextSecond() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return 1'000'000 - static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

void ReadSize() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        g.rows = ws.ws_row;
        g.columns = ws.ws_col;
        bool pixels = ws.ws_xpixel > 0 && ws.ws_ypixel > 0;
        g.cellWidth = pixels ? ws.ws_xpixel / ws.ws_col : 0;
        g.cellHeight = pixels ? ws.ws_ypixel / ws.ws_row : 0;
    }
}

void TakeSignals() {
    bool redraw = false;
    if (lifecycle::TakeResumed()) {
        // Keys may have been let go while stopped, and a half sequence is
        // meaningless now.
        keyboard::ReleaseHeld();
        parser::Reset();
        g.lastButtons = 0;
        redraw = true;
    }
    if (lifecycle::TakeResized()) redraw = true;
    if (redraw) {
        ReadSize();
        renderer::Invalidate();
        g.framed = false;
        g.lastPresent = 0;
    }
}

std::string FinalRows();

graphics_mode::TerminalInfo Info() {
    return {g.interactive, g.linuxConsole, g.multiplexer, g.colours, g.rows, g.columns, g.cellWidth, g.cellHeight};
}

void Present() {
    if (!g.interactive || g.shutDown) return;
    TakeSignals();
    if (graphics_mode::Active()) {
        WriteAll(graphics_mode::Present(Info(), !g.framed));
        g.framed = true;
        g.lastPresent = Monotonic();
        return;
    }
    uint16_t x = 0, y = 0;
    MouseDriverPosition(x, y);
    const uint8_t* page = VisiblePage();
    std::array<int, 10> state = {BlinkOn(),     CursorVisible(), CursorRow(),       CursorColumn(),
                                 CursorStartLine(), CursorEndLine(), MousePointerShown() && g.mouseSeen,
                                 x / 8,         y / 8,           VisibleSegment()};
    if (g.framed && state == g.lastState && GlyphLoads() == g.lastGlyphLoads &&
        std::equal(g.lastPage.begin(), g.lastPage.end(), page)) {
        // Only frames that were made count for the pacing: the first change
        // after a quiet while goes out at the next poll.
        return;
    }
    std::copy(page, page + g.lastPage.size(), g.lastPage.begin());
    g.lastState = state;
    g.lastGlyphLoads = GlyphLoads();
    g.framed = true;
    lifecycle::SetFarewell(FinalRows());  // for an end by a signal
    for (int code = 0; code < 256; ++code) g.lookalikes[code] = GlyphLookalike(static_cast<uint8_t>(code));
    renderer::Frame f;
    f.page = VisiblePage();
    f.blink = BlinkOn();
    f.colours = g.colours;
    f.lookalikes = &g.lookalikes;
    f.legacyComputing = g.legacyComputing;
    f.cursorVisible = CursorVisible();
    f.cursorRow = CursorRow();
    f.cursorColumn = CursorColumn();
    // A cursor from about the middle of the cell down reads as a block (the
    // editor's insert mode), the last few scan lines as an underline.
    int start = CursorStartLine() & 0x1F, end = CursorEndLine() & 0x1F;
    f.cursorBlock = start <= (end + 1) / 2 + 1;
    f.cursorShapes = g.cursorShapes;
    f.pointerVisible = g.mouseSeen && MousePointerShown();
    f.pointerColumn = x / 8;
    f.pointerRow = y / 8;
    f.terminalRows = g.rows;
    f.terminalColumns = g.columns;
    g.out.clear();
    renderer::Render(f, g.out);
    uint64_t now = Monotonic();
    g.lastPresent = now;
    if (!g.out.empty()) {
        WriteAll(g.out);
        g.lastActivity = now;
    }
}

// Applies one event; true when a loop that polls must see it before the
// next one: a button or modifier newly held, or a mouse button let go (a
// release and a new press in one read must not look like one long hold).
bool Apply(const parser::Event& e) {
    switch (e.kind) {
        case parser::EventKind::Key:
            // Ctrl+Z suspends, as the shell's job control expects; every
            // other control key goes to the program as on the PC.
            if (e.ascii == 26 && !e.pasted) {
                lifecycle::Suspend();
                return false;
            }
            keyboard::Accept(e);
            return false;
        case parser::EventKind::Modifier: {
            uint8_t before = keyboard::Flags();
            keyboard::Accept(e);
            return (keyboard::Flags() & ~before) != 0;
        }
        case parser::EventKind::FocusLost:
            keyboard::ReleaseHeld();
            FeedFocusChange();
            return false;
        case parser::EventKind::FocusGained: FeedFocusChange(); return false;
        case parser::EventKind::KittyFlags:
            if (!g.kitty) {
                g.kitty = true;
                lifecycle::SetKeyboardFlagsPushed(true, kKittyFlags);
            }
            return false;
        case parser::EventKind::DeviceReply:
            g.queryAnswered = true;
            graphics_mode::NoteDeviceAttributes(e.sixel);
            return false;
        case parser::EventKind::GraphicsReply: graphics_mode::NoteKittyGraphics(e.ok); return false;
        case parser::EventKind::Mouse: {
            if (!renderer::Fits(g.rows, g.columns)) return false;
            const renderer::PageCell cell = renderer::PageCellAt(g.rows, g.columns, e.row, e.column);
            uint16_t buttons = e.buttons;
            const bool newPress = (buttons & ~g.lastButtons) != 0;
            const bool letGo = (g.lastButtons & ~buttons) != 0;
            g.lastButtons = buttons;
            if (newPress && keyboard::ReleaseStandIn()) g.swallowClick = true;
            if (g.swallowClick) {
                if (buttons == 0) g.swallowClick = false;
                buttons = 0;
            }
            g.mouseSeen = true;
            FeedMouse(static_cast<uint16_t>(cell.column * 8), static_cast<uint16_t>(cell.row * 8), buttons);
            return (newPress && buttons != 0) || letGo;
        }
    }
    return false;
}

// Reads what has arrived, waiting up to timeout for the first byte.
void TakeInput(uint64_t timeoutMicros) {
    uint64_t now = Monotonic();
    uint64_t deadline = parser::Deadline();
    if (!g.deferred.empty() && (!deadline || g.holdUntil < deadline)) deadline = g.holdUntil;
    if (deadline) timeoutMicros = deadline > now ? std::min(timeoutMicros, deadline - now) : 0;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    timespec ts{static_cast<time_t>(timeoutMicros / 1'000'000), static_cast<long>(timeoutMicros % 1'000'000) * 1000};
    g.events.swap(g.deferred);
    g.deferred.clear();
    int ready = ppoll(&p, 1, &ts, nullptr);
    for (int rounds = 0; ready > 0 && rounds < 16; ++rounds) {
        if (!(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) raise(SIGHUP);  // the terminal is gone
            break;
        }
        char buf[4096];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) break;
        if (n <= 0) {
            raise(SIGHUP);
            break;
        }
        now = Monotonic();
        g.lastActivity = now;
        parser::Feed(std::string_view(buf, static_cast<size_t>(n)), now, g.events);
        ready = poll(&p, 1, 0);
    }
    now = Monotonic();
    parser::Expire(now, g.events);
    if (now < g.holdUntil) {
        g.deferred.swap(g.events);
    } else {
        for (size_t i = 0; i < g.events.size(); ++i) {
            if (Apply(g.events[i])) {
                g.holdUntil = now + kShortestHoldMicros;
                g.deferred.assign(g.events.begin() + static_cast<std::ptrdiff_t>(i) + 1, g.events.end());
                break;
            }
        }
    }
    g.events.clear();
    // Nothing is chosen blind: keys wait while the notice hides the page.
    // Keys of a long paste that reach the buffer keep the poll awake.
    if (renderer::Fits(g.rows, g.columns) && keyboard::Deliver() > 0) g.lastActivity = now;
    if (g.linuxConsole) {
        char request = 6;  // TIOCLINUX subcode: the keyboard's shift state
        if (ioctl(STDIN_FILENO, TIOCLINUX, &request) == 0) {
            auto state = static_cast<uint8_t>(request);
            // Kernel bits: 0 shift, 1 AltGr, 2 Ctrl, 3 Alt, 5 right shift.
            uint8_t flags = 0;
            if (state & 0x01) flags |= (state & 0x20) ? kShiftRight : kShiftLeft;
            if (state & 0x04) flags |= kShiftCtrl;
            if (state & 0x0A) flags |= kShiftAlt;
            keyboard::SetConsoleFlags(flags);
        } else {
            g.linuxConsole = false;  // TERM says linux, but this is no virtual console
        }
    }
    SetShiftFlags(keyboard::Flags());
}

// The rows that the program left on its console, as plain text.
std::string FinalRows() {
    const uint8_t* page = VisiblePage();
    int last = CursorRow() < renderer::kRows ? CursorRow() : renderer::kRows - 1;
    std::vector<std::string> lines;
    for (int row = 0; row <= last; ++row) {
        std::string line;
        size_t keep = 0;
        for (int column = 0; column < renderer::kColumns; ++column) {
            uint8_t code = page[(row * renderer::kColumns + column) * 2];
            std::string_view text = renderer::LegacyFallback(GlyphLookalike(code), g.legacyComputing);
            if (text.empty()) text = Cp437ToUtf8(code);
            line += text;
            if (code != ' ' && code != 0 && code != 255) keep = line.size();
        }
        line.resize(keep);
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

TerminalBackend::TerminalBackend(int argc, char** argv) {
    environment::Probe probe = environment::Read(argc > 0 ? argv[0] : nullptr);
    facts_ = environment::Derive(probe);
    g = TerminalState{};
    g.colours = environment::ColoursFor(probe);
    g.linuxConsole = probe.term == "linux";
    g.multiplexer = probe.multiplexer;
    g.cursorShapes = !g.linuxConsole;
    g.legacyComputing = environment::DrawsLegacyComputing(probe);
    g.interactive = probe.interactive;
    parser::Reset();
    keyboard::Reset();
    renderer::Invalidate();
    if (g.interactive) {
        lifecycle::Options options;
        options.cursorShapes = g.cursorShapes;
        options.clearOnLeave = g.linuxConsole;
        if (!lifecycle::Enter(options)) {
            g.interactive = false;
            facts_.biosVideoMode = 0;
        }
    }
    if (g.interactive) {
        ReadSize();
        // Does the terminal speak the kitty keyboard protocol?  An answer to
        // the first query comes before the device attributes only if so.
        // And kitty graphics?  The device attributes list sixel graphics.
        WriteAll("\x1b[?u" + graphics_mode::KittyQuery(Info()) + "\x1b[c");
        g.lastActivity = Monotonic();
    }
    // No terminal reports a mouse until the mouse has moved over it; the
    // driver is there all the same.
    SetMouseInstalled(g.interactive);
}

TerminalBackend::~TerminalBackend() {
    Shutdown();
    if (&Current() == this) Install(nullptr);
}

uint64_t TerminalBackend::NowMicros() { return Monotonic(); }

void TerminalBackend::Wait(uint64_t micros) {
    uint64_t end = Monotonic() + micros;
    if (!g.interactive || g.shutDown) {
        timespec ts{static_cast<time_t>(micros / 1'000'000), static_cast<long>(micros % 1'000'000) * 1000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        return;
    }
    Present();
    for (uint64_t now = Monotonic(); now < end; now = Monotonic()) {
        TakeInput(end - now);
        if (Monotonic() - g.lastPresent >= kFrameMicros) Present();
    }
}

void TerminalBackend::Pump() {
    if (!g.interactive || g.shutDown) return;
    if (Monotonic() - g.lastActivity > kIdleMicros) {
        Present();  // what was drawn shows before the sleep
        TakeInput(std::min(kIdleSleepMicros, MicrosToNextSecond()));
    } else {
        TakeInput(0);
    }
    if (Monotonic() - g.lastPresent >= kFrameMicros) Present();
}

void TerminalBackend::Refresh() {
    if (!g.interactive || g.shutDown) return;
    if (Monotonic() - g.lastPresent >= kFrameMicros) Present();
}

LocalTime TerminalBackend::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    LocalTime t;
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint8_t>(local.tm_mon + 1);
    t.day = static_cast<uint8_t>(local.tm_mday);
    t.dayOfWeek = static_cast<uint8_t>(local.tm_wday);
    t.hour = static_cast<uint8_t>(local.tm_hour);
    t.minute = static_cast<uint8_t>(local.tm_min);
    t.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    t.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10'000'000);
    return t;
}

// A terminal has no speaker but its bell: one ring where a tone begins.
void TerminalBackend::Sound(uint16_t hz) {
    if (hz == 0) return NoSound();
    if (!g.sounding && g.interactive && !g.shutDown) WriteAll("\a");
    g.sounding = true;
}

void TerminalBackend::NoSound() { g.sounding = false; }

int TerminalBackend::GraphicsDetect() { return graphics_mode::Detect(Info()); }

void TerminalBackend::GraphicsMode(bool on) {
    if (!g.interactive || g.shutDown) return;
    if (on) {
        graphics_mode::Enter(Info());
        return;
    }
    WriteAll(graphics_mode::Leave());
    // The text page comes back whole.
    renderer::Invalidate();
    g.framed = false;
    Present();
}

void TerminalBackend::GraphicsFrame(std::shared_ptr<const graphics::Frame> frame) {
    graphics_mode::Frame(std::move(frame));
}

void TerminalBackend::Shutdown() {
    if (g.shutDown) return;
    if (graphics_mode::Active()) WriteAll(graphics_mode::Leave());
    if (g.interactive) {
        // Let the answers to the start-up query arrive here rather than in
        // the shell.
        uint64_t until = Monotonic() + kQueryDrainMicros;
        while (!g.queryAnswered && Monotonic() < until) TakeInput(until - Monotonic());
        lifecycle::SetFarewell(FinalRows());
        lifecycle::Leave();
    }
    g.shutDown = true;
}

void TerminalBackend::Terminate(int code) {
    const bool onTerminal = g.interactive && !g.shutDown;
    Shutdown();
    if (!onTerminal) WriteAll(FinalRows());  // without a terminal the console's rows are the output
    if (&Current() == this) Install(nullptr);
    std::exit(code);
}

}  // namespace platform::terminal
