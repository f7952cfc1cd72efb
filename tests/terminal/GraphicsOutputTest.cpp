#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/Graphics.h"
#include "platform/Threads.h"
#include "platform/terminal/GraphicsOutput.h"
#include "platform/terminal/GraphicsPresenter.h"
#include "platform/terminal/TerminalGraphics.h"

namespace {

namespace gfx = platform::graphics;
namespace out = platform::terminal::graphics_output;
namespace mode = platform::terminal::graphics_mode;
using out::Output;

TEST(GraphicsOutput, ChosenFromWhatTheTerminalSaysAndWhereItRuns) {
    struct Case {
        mode::Capabilities c;
        Output expected;
    };
    const Case cases[] = {
        {{true, true, true, false, false}, Output::Kitty},
        {{false, true, true, false, false}, Output::Sixel},
        {{false, true, false, false, false}, Output::Symbols},  // sixels need the cell size
        {{false, false, true, false, false}, Output::Symbols},
        {{true, true, true, true, false}, Output::Symbols},  // tmux or screen
        {{false, false, false, false, true}, Output::Blocks},  // Linux console
        {{false, false, false, true, true}, Output::Blocks},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mode::ChooseOutput(c.c), c.expected)
            << c.c.kittyGraphics << c.c.sixel << c.c.cellSizeKnown << c.c.multiplexer << c.c.linuxConsole;
}

out::Settings Terminal(Output output, int rows, int columns, int cellWidth, int cellHeight) {
    out::Settings s;
    s.output = output;
    s.terminalRows = rows;
    s.terminalColumns = columns;
    s.cellWidth = cellWidth;
    s.cellHeight = cellHeight;
    return s;
}

TEST(GraphicsOutput, ImagesFitTheTerminalAndSixelsStayOffTheLastRow) {
    struct Case {
        Output output;
        int rows, columns, cellWidth, cellHeight;
        out::Placement expected;  // row, column, rows, columns, cell, image
    };
    const Case cases[] = {
        // Room for every pixel: 80 x 25 cells of 10 x 20 hold 640 x 480.
        {Output::Kitty, 25, 80, 10, 20, {0, 8, 24, 64, 10, 20, 640, 480}},
        // A sixel must end above the last row, so it may be drawn smaller.
        {Output::Sixel, 25, 80, 10, 20, {0, 8, 24, 64, 10, 20, 640, 480}},
        {Output::Sixel, 25, 80, 10, 19, {0, 9, 24, 61, 10, 19, 608, 456}},
        {Output::Sixel, 26, 80, 8, 20, {0, 0, 24, 80, 8, 20, 640, 480}},
        // Centred in a larger terminal; never larger than 640 x 480.
        {Output::Sixel, 40, 120, 12, 24, {9, 33, 20, 54, 12, 24, 640, 480}},
        // A large terminal of small cells: the whole screen, though the
        // page's 80 x 25 cells would not hold it.
        {Output::Sixel, 63, 240, 8, 17, {16, 80, 29, 80, 8, 17, 640, 480}},
        // xterm as a VT340 with its default font: 480 x 312 pixels, and
        // sixels come in bands of six rows.
        {Output::Sixel, 24, 80, 6, 13, {0, 7, 23, 66, 6, 13, 392, 294}},
        // Kitty places by cells, so an unknown cell size is only a guess.
        {Output::Kitty, 25, 80, 0, 0, {0, 6, 25, 67, 8, 16, 533, 400}},
    };
    for (const Case& c : cases) {
        out::Settings s = Terminal(c.output, c.rows, c.columns, c.cellWidth, c.cellHeight);
        out::Placement p = out::PlaceImage(s);
        const out::Placement& e = c.expected;
        EXPECT_EQ((std::vector<int>{p.row, p.column, p.rows, p.columns, p.cellWidth, p.cellHeight, p.imageWidth,
                                    p.imageHeight}),
                  (std::vector<int>{e.row, e.column, e.rows, e.columns, e.cellWidth, e.cellHeight, e.imageWidth,
                                    e.imageHeight}))
            << c.rows << "x" << c.columns;
        if (c.output == Output::Sixel) {
            EXPECT_LT(p.row + p.rows, c.rows);
        }
    }
}

gfx::Frame Blank() {
    gfx::Frame f;
    f.pixels.assign(gfx::kWidth * gfx::kHeight, 0);
    return f;
}

// A text as OutTextXY keeps it, at a multiple of 8 plus x0.
void AddText(gfx::Frame& f, int x, int y, const std::string& text) {
    gfx::TextRow row;
    row.y = y;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t column = static_cast<size_t>(x / 8) + i;
        row.chars[column] = static_cast<uint8_t>(text[i]);
        row.colours[column] = 15;
        row.lefts[column] = static_cast<int16_t>(x + 8 * static_cast<int>(i));
    }
    f.texts.push_back(row);
}

// Drawn smaller than 640 x 480 the texts stand as characters, one to a cell
// in the page's columns (a character of the picture may be narrower than a
// cell), in the row where the picture has them; drawn whole, none.
TEST(GraphicsOutput, TextsStandAsCharactersWhereThePictureIsSmaller) {
    gfx::Frame f = Blank();
    AddText(f, 8, 20, "Crpyt");
    AddText(f, 48, 200, "42.50");
    struct Case {
        Output output;
        int rows, columns, cellWidth, cellHeight;
        int titleRow, numberRow, left;  // -1: no characters
    };
    const Case cases[] = {
        {Output::Sixel, 24, 80, 6, 13, 1, 9, 0},      // 392 x 294 pixels: 8 x 8 texts would lose pixels
        {Output::Kitty, 25, 80, 9, 18, 1, 10, 0},     // 600 x 450
        {Output::Sixel, 25, 100, 6, 13, 1, 10, 10},   // the page's columns, centred
        {Output::Sixel, 26, 80, 8, 20, -1, -1, 0},    // 640 x 480
        {Output::Kitty, 63, 240, 8, 17, -1, -1, 80},  // 640 x 480 in a large terminal
    };
    for (const Case& c : cases) {
        out::Settings s = Terminal(c.output, c.rows, c.columns, c.cellWidth, c.cellHeight);
        std::vector<out::TextCell> cells = out::TextCells(f, s);
        std::string got;
        for (const out::TextCell& t : cells)
            got += std::to_string(t.row) + "," + std::to_string(t.column) + ":" + static_cast<char>(t.code) + " ";
        std::string expected;
        if (c.titleRow >= 0) {
            for (int i = 0; i < 5; ++i)
                expected += std::to_string(c.titleRow) + "," + std::to_string(c.left + 1 + i) + ":" + "Crpyt"[i] + " ";
            for (int i = 0; i < 5; ++i)
                expected += std::to_string(c.numberRow) + "," + std::to_string(c.left + 6 + i) + ":" + "42.50"[i] + " ";
        }
        EXPECT_EQ(got, expected) << c.rows << "x" << c.columns;
        EXPECT_EQ(out::ShownSmaller(out::PlaceImage(s)), c.titleRow >= 0);
    }
    // The picture then has no pixels of the texts, only its own.
    f.pixels[300 * 640 + 300] = 2;
    for (int x = 8; x < 48; ++x) f.pixels[22 * 640 + static_cast<size_t>(x)] = 15;
    std::vector<uint8_t> image = out::ImagePixels(f, Terminal(Output::Sixel, 24, 80, 6, 13));
    EXPECT_EQ(std::count(image.begin(), image.end(), 15), 0);
    EXPECT_EQ(std::count(image.begin(), image.end(), 2), 1);
}

TEST(GraphicsOutput, ScalingKeepsSinglePointsAndTheBrighterColour) {
    gfx::Frame f = Blank();
    f.pixels[100 * 640 + 101] = 2;
    f.pixels[100 * 640 + 100] = 15;
    f.pixels[479 * 640 + 639] = 2;
    EXPECT_EQ(out::ScaleDown(f, 640, 480), f.pixels);
    std::vector<uint8_t> small = out::ScaleDown(f, 160, 120);
    int lit = 0;
    for (uint8_t v : small) lit += v != 0;
    EXPECT_EQ(lit, 2);
    EXPECT_EQ(small[25 * 160 + 25], 15);
    EXPECT_EQ(small[119 * 160 + 159], 2);
}

TEST(GraphicsOutput, SymbolsChangeOnlyTheCellsThatChanged) {
    gfx::Frame f = Blank();
    out::Settings s;
    out::Encoder encoder;
    std::string first;
    encoder.Encode(f, s, true, first);
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    for (int y = 240; y < 248; ++y)
        for (int x = 320; x < 328; ++x) f.pixels[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)] = 2;
    std::string next;
    encoder.Encode(f, s, false, next);
    EXPECT_EQ(next.find("\x1b[2J"), std::string::npos);
    // One cell, in its row and column (rows of 19.2 pixels): 12 and 40.
    EXPECT_NE(next.find("\x1b[13;41H"), std::string::npos);
    EXPECT_LT(next.size(), 60u);
    std::string same;
    encoder.Encode(f, s, false, same);
    EXPECT_EQ(same, "\x1b[?2026h\x1b[?2026l");
}

std::string Drained(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 300) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// A screen full of the figure's colour, so that its first picture is
// larger than a small pipe holds, with a title of its own.
gfx::FramePtr Titled(const std::string& title) {
    auto f = std::make_shared<gfx::Frame>(Blank());
    std::fill(f->pixels.begin() + 100 * 640, f->pixels.end(), 2);
    gfx::TextRow row;
    row.y = 20;
    for (size_t i = 0; i < title.size(); ++i) {
        row.chars[i + 1] = static_cast<uint8_t>(title[i]);
        row.colours[i + 1] = 15;
    }
    f->texts.push_back(row);
    return f;
}

// While the terminal is busy with one picture, later ones replace each
// other; only the newest is written after it, and handing over never waits.
TEST(GraphicsPresenter, NewestPictureFirstAndNeverWaiting) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    out::Settings s;
    {
        platform::terminal::GraphicsPresenter presenter(fds[1]);
        auto start = std::chrono::steady_clock::now();
        presenter.Submit(Titled("AAAA"), s, true);  // larger than the pipe: the writer blocks
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const char* title : {"BBBB", "CCCC", "DDDD"}) presenter.Submit(Titled(title), s, false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        std::string got = Drained(fds[0]);
        EXPECT_NE(got.find("AAAA"), std::string::npos);
        EXPECT_EQ(got.find("BBBB"), std::string::npos);
        EXPECT_EQ(got.find("CCCC"), std::string::npos);
        EXPECT_NE(got.find("DDDD"), std::string::npos);
        EXPECT_EQ(presenter.Written(), 2u);
        // Once drained, nothing more is written: what waited is dropped.
        presenter.Submit(Titled("EEEE"), s, false);
        presenter.Drain();
        uint64_t written = presenter.Written();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(presenter.Written(), written);
        Drained(fds[0]);
        EXPECT_EQ(presenter.Written(), written);
    }
    close(fds[0]);
    close(fds[1]);
}

// Leaving graphics mode waits for the last picture handed over, which
// reaches the terminal even while the one before is still being written.
TEST(GraphicsPresenter, FinishWritesTheLastPictureHandedOver) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    out::Settings s;
    {
        platform::terminal::GraphicsPresenter presenter(fds[1]);
        presenter.Submit(Titled("AAAA"), s, true);  // larger than the pipe: the writer blocks
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        presenter.Submit(Titled("ZZZZ"), s, false);
        std::string got;
        std::thread reader([&] { got = Drained(fds[0]); });
        presenter.Finish();
        const uint64_t written = presenter.Written();
        reader.join();
        EXPECT_NE(got.find("ZZZZ"), std::string::npos);
        EXPECT_EQ(presenter.Written(), written);  // nothing was left to write
    }
    close(fds[0]);
    close(fds[1]);
}

// Where no thread can be made (a limit on processes) the pictures are
// written on the calling thread, every one of them: in a child that may
// not start one.
TEST(GraphicsPresenter, WithoutAThreadEveryPictureIsWrittenAtOnce) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run the child as a user with a process limit";
    char name[] = "/tmp/brevalor-presenter-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit one{1, 1};
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0) _exit(90);
        alarm(60);  // a picture that waits for a thread never made ends the child
        platform::HelperThread probe;
        if (probe.Start([](void*) {}, nullptr)) _exit(91);  // a thread could still be made
        out::Settings s;
        platform::terminal::GraphicsPresenter presenter(fd);
        presenter.Submit(Titled("AAAA"), s, true);
        if (presenter.Written() != 1) _exit(92);
        presenter.Submit(Titled("BBBB"), s, false);
        presenter.Finish();
        _exit(presenter.Written() == 2 ? 0 : 93);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(got.size()))) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(fd);
    EXPECT_NE(got.find("AAAA"), std::string::npos);
    EXPECT_NE(got.find("BBBB"), std::string::npos);
}

}  // namespace
