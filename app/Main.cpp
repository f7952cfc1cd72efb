// Entry point of the interactive program in a real terminal.
#include <cstdio>
#include <cstring>
#include <new>

#include "BuildSettings.h"
#include "app/Brevalor.h"
#include "platform/Runtime.h"
#include "platform/terminal/Terminal.h"

namespace {

const char kHelp[] =
    "Aufruf: brevalor [--help | --version]\n"
    "\n"
    "Verschlüsselt und entschlüsselt Dateien im 80 × 25-Textbildschirm dieses\n"
    "Terminals. Wo das Terminal gehaltene Tasten nicht meldet, steht F2 für die\n"
    "gehaltene Alt-Taste (Statusanzeige), F3 für die Strg-Taste (Versionszeile).\n"
    "Für Skripte: bvl --help. Mehr in „man brevalor“.\n";

// --help and --version answer before the terminal is taken over; as the
// first parameter only, so that the second one keeps its meaning.
bool AnsweredFromCommandLine(int argc, char** argv) {
    if (argc < 2) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("Brevalor %s\n", settings::kVersion);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (AnsweredFromCommandLine(argc, argv)) return 0;
    platform::terminal::TerminalBackend terminal(argc, argv);
    platform::Install(&terminal);
    platform::SetCommandLine(argc, argv);
    // Out of memory is the run time's heap overflow, ending in the exit dialog.
    std::set_new_handler([] { platform::RunError(203); });
    app::BrevalorMain(argc, argv);
    platform::Halt(0);
}
