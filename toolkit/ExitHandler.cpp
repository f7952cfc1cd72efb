/*
 * Chains an exit procedure that shows a dialog when the program ends with a nonzero code and the
 * toolkit is ready. The dialog lies over the saved start screen, waits for its one button, and
 * then gives screen and cursor back. Other exits only get the cursor kind and text attribute
 * restored.
 */
#include "toolkit/ExitHandler.h"

#include "platform/Console.h"
#include "platform/Cp437.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"
#include "toolkit/Buttons.h"
#include "toolkit/Clock.h"
#include "toolkit/Messages.h"
#include "toolkit/Screen.h"
#include "toolkit/Startup.h"

namespace toolkit {
namespace {

struct ExitModule {
    platform::ExitProc successor = nullptr;
};
ExitModule g_exit;

constexpr bool kRestoreCursorAtExit = true;

}  // namespace

// Always four digits, highest first: 0x2F gives "002F".
std::string HexWord(uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) text.push_back(kDigits[(value >> shift) & 15]);
    return text;
}

std::string NumberText(int16_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), ' ');
    return digits.substr(0, 80);
}

// Call it once: a second call would store the handler as its own successor.
void InstallToolkitExitHandler() {
    g_exit.successor = platform::GetExitProc();
    platform::SetExitProc(ToolkitExitHandler);
}

void ToolkitExitHandler() {
    namespace console = platform::console;
    ToolkitState& tk = Toolkit();
    // Unhooked before anything else, so that an exit during the dialog goes to the successor and
    // not back in here.
    platform::SetExitProc(g_exit.successor);
    if (kRestoreCursorAtExit) SetCursorKind(1);
    const int code = platform::ExitCode();
    if (code != 0 && tk.toolkitReady) {
        console::SetCheckBreak(false);
        // Segment in the high word, offset in the low one: 0x12340056 shows as 1234:0056. It has
        // to be read before ClearErrorAddress below.
        uint32_t address = platform::ErrorAddress();
        std::string offset = HexWord(static_cast<uint16_t>(address & 0xFFFF));
        std::string segment = HexWord(static_cast<uint16_t>(address >> 16));
        console::Window(1, 1, 80, 25);
        console::TextColor(7);
        console::TextBackground(0);
        console::ClrScr();
        platform::ClearErrorAddress();
        RestoreScreenBlock(1, 1, 80, 25, tk.startScreen);
        static const std::string title = "The Zorvandel says:";
        // Code 255 gets a smaller window with the message alone; other codes also show program
        // path, code and address.
        const bool userAbort = code == 255;
        if (userAbort)
            DefineWindow(1, 7, 13, 16, 66, title);
        else
            DefineWindow(1, 6, 7, 19, 73, title);
        ShowAlertWindow(1);
        const std::string& message = ExitMessage(code);
        if (userAbort) {
            WriteCentered(9, 40, 0x4E, message);
        } else {
            WriteCentered(9, 40, 0x4E, "Programm ist durch einen Run-Time Error abgebrochen worden!");
            // 55 characters fill the window's inside with the label.
            WriteCentered(11, 40, 0x4E, "Programm: " + ProgramPathText(55));
            WriteCentered(12, 40, 0x4E, "Error Code: " + NumberText(static_cast<int16_t>(code), 3));
            WriteCentered(13, 40, 0x4E, "Error Nachricht: " + message);
            WriteCentered(14, 40, 0x4E, "Error Adresse: " + segment + ":" + offset);
        }
        const int buttonRow = userAbort ? 14 : 17;
        DefineButton(1, buttonRow, 33, "   Abbruch    ", 'b', 'B');
        console::GotoXY(37, static_cast<uint8_t>(buttonRow));
        // The result is dropped, since Esc and the button both just close the dialog.
        RunAlertButtons(1);
        CloseWindow(1);
        console::Delay(400);
        console::TextColor(7);
        console::TextBackground(0);
        console::ClrScr();
        RestoreScreenBlock(1, 1, 80, 25, tk.startScreen);
        console::GotoXY(tk.savedCursorX, tk.savedCursorY);
    }
    // Comes last because the dialog changes the colours, and it runs for normal exits too.
    console::SetTextAttr(tk.savedTextAttr);
}

}  // namespace toolkit
