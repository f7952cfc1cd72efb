// The graphics progress screen in a real terminal, without the dialogs:
// draws a text page, runs the encryption chain (and with "decrypt" the
// decryption chain after it) in graphics mode, each pass ending with its
// prompt for a key, then shows the text page again until 'q'.
//
//   graphics_driver LOG SOURCE DIR [decrypt]
// The log gets one line per pass with its result, then "text page back";
// DIR gets enc.bvl, back (decrypted) and text.bvl, the same encryption in
// text mode.
#include <cstdio>
#include <string>

#include "passes/Passes.h"
#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Runtime.h"
#include "platform/Video.h"
#include "platform/terminal/Terminal.h"
#include "progress/GraphicsProgress.h"

namespace {

FILE* g_log = nullptr;

void Log(const std::string& line) {
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

}  // namespace

int main(int argc, char** argv) {
    platform::terminal::TerminalBackend terminal(argc, argv);
    platform::Install(&terminal);
    g_log = std::fopen(argc > 1 ? argv[1] : "/dev/null", "w");
    if (!g_log || argc < 4) return 2;
    const std::string source = argv[2], dir = argv[3];
    const bool decrypt = argc > 4 && std::string(argv[4]) == "decrypt";
    namespace console = platform::console;
    platform::SetBlinkBit(false);
    console::SetTextAttr(0x1F);
    console::ClrScr();
    console::GotoXY(3, 3);
    console::SetTextAttr(0x1E);
    console::Write(platform::Cp437("Textseite vor der Grafik: Grüße aus Brevalor"));
    console::GotoXY(3, 25);
    console::SetTextAttr(0x70);
    console::Write(" q beendet ");
    passes::InstallGraphicsDisplay(progress::graphics::GraphStart, &progress::graphics::Display());

    const auto graphics = passes::ProgressMode::Graphics;
    const std::string enc = dir + "/enc.bvl", tmp = dir + "/tmp", dec = dir + "/dec", tmp2 = dir + "/tmp2",
                      back = dir + "/back";
    int16_t r = 0;
    passes::BitTextEncodePass(source, enc, graphics, r);
    Log("encrypt 1 " + std::to_string(r));
    if (r == 130) passes::LzwCompressPass(enc, tmp, graphics, r), Log("encrypt 2 " + std::to_string(r));
    if (r == 130) passes::ShiftEncodePass(tmp, enc, 4711, graphics, r), Log("encrypt 3 " + std::to_string(r));
    if (decrypt && r == 130) {
        passes::ShiftDecodePass(enc, dec, 4711, graphics, r);
        Log("decrypt 1 " + std::to_string(r));
        if (r == 130) passes::LzwExpandPass(dec, tmp2, graphics, r), Log("decrypt 2 " + std::to_string(r));
        if (r == 130) passes::BitTextDecodePass(tmp2, back, graphics, r), Log("decrypt 3 " + std::to_string(r));
    }
    Log("text page back");
    passes::BitTextEncodePass(source, dir + "/text.bvl", passes::ProgressMode::Text, r);
    passes::LzwCompressPass(dir + "/text.bvl", dir + "/ttmp", passes::ProgressMode::Text, r);
    passes::ShiftEncodePass(dir + "/ttmp", dir + "/text.bvl", 4711, passes::ProgressMode::Text, r);
    Log("text mode " + std::to_string(r));
    while (platform::console::ReadKey() != 'q') {
    }
    platform::Halt(0);
}
