// Entry point of the interactive program in a real terminal.
#include <new>

#include "app/Brevalor.h"
#include "platform/Runtime.h"
#include "platform/terminal/Terminal.h"

int main(int argc, char** argv) {
    platform::terminal::TerminalBackend terminal(argc, argv);
    platform::Install(&terminal);
    platform::SetCommandLine(argc, argv);
    // Out of memory is the run time's heap overflow, ending in the exit dialog.
    std::set_new_handler([] { platform::RunError(203); });
    app::BrevalorMain(argc, argv);
    platform::Halt(0);
}
