// Entry point of the interactive program in a real terminal.
#include "app/Brevalor.h"
#include "platform/Runtime.h"
#include "platform/terminal/Terminal.h"

int main(int argc, char** argv) {
    platform::terminal::TerminalBackend terminal(argc, argv);
    platform::Install(&terminal);
    platform::SetCommandLine(argc, argv);
    app::BrevalorMain(argc, argv);
    platform::Halt(0);
}
