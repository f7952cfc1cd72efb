/*
 * Runs the interactive session from banner to exit: the texts are descrambled, the screen with the
 * banner is saved, then the menu starts one job after another until the user quits. g_main holds
 * what these steps share. BrevalorMain must fill it before the menu runs, because the menu takes
 * its title from it and the jobs call RestoreSavedScreen. Both ways out, the refusal under Windows
 * and the end of the menu, go through ExitSequence.
 */
#include "app/Brevalor.h"

#include <cstdint>
#include <string>

#include "BuildSettings.h"
#include "app/Jobs.h"
#include "platform/Console.h"
#include "platform/Cp437.h"
#include "passes/PassFrame.h"
#include "platform/Runtime.h"
#include "progress/GraphicsProgress.h"
#include "progress/TextProgress.h"
#include "toolkit/Buttons.h"
#include "toolkit/Descrambler.h"
#include "toolkit/Mouse.h"
#include "toolkit/Screen.h"
#include "toolkit/Startup.h"

namespace app {
namespace {

using namespace toolkit;
namespace console = platform::console;

// Scrambled at compile time; the same seed has to reach Descramble in BrevalorMain, so a text and
// its seed belong together.
constexpr auto kStoredBanner1 =
    Scramble("Brevalor " BREVALOR_VERSION " - Dateiverschl\u00fcsselung in drei Durchg\u00e4ngen", settings::kSeedBanner1);
constexpr auto kStoredBanner2 =
    Scramble("Bittext, LZW-Kompression und Verschiebung mit Ihrem Passwort", settings::kSeedBanner2);
constexpr auto kStoredMenuTitle = Scramble("Brevalor - Hauptmen\u00fc", settings::kSeedMenuTitle);

struct MainState {
    ScreenCopy savedScreen{};
    uint8_t savedCursorX = 1, savedCursorY = 1;
    uint8_t savedTextAttr = 0x07;
    std::string banner1, banner2, menuTitle;
    bool quit = false;
};
MainState g_main;

void ShowWindowsRefusal() {
    DefineWindow(1, 6, 20, 18, 60, "Fehler");
    ShowAlertWindow(1);
    // Only the line with an umlaut goes through Cp437; the others are plain ASCII, which is the
    // same in both encodings.
    static const std::string lines[] = {
        platform::Cp437("Dieses Programm läuft"), "nicht unter Windows!", "Bitte beenden Sie Windows",
        "und starten Sie das", "Programm dann erneut."};
    const int rows[] = {8, 9, 11, 12, 13};
    for (int i = 0; i < 5; ++i) WriteCentered(rows[i], 40, 0x4E, lines[i]);
    DefineButton(1, 16, 33, "   Beenden   ", 'e', 'E');
    RunAlertButtons(1);
    CloseWindow(1);
}

void RunMainMenu() {
    static const std::string prompt1 = platform::Cp437("Bitte wählen Sie eine Option,");
    static const std::string prompt2 = platform::Cp437("welche Sie benutzen möchten.");
    static const std::string info = platform::Cp437("      Info über Programm      ");
    while (!g_main.quit) {
        // Defined afresh on each turn, since the jobs reuse window 1 and the button numbers for
        // their own dialogs.
        DefineWindow(1, 5, 10, 21, 70, g_main.menuTitle);
        ShowDialogWindow(1);
        WriteCentered(7, 40, 0x9E, prompt1);
        WriteCentered(8, 40, 0x9E, prompt2);
        DefineButton(1, 11, 25, "     Datei verschluesseln     ", 'v', 'V');
        DefineButton(2, 13, 25, "     Datei entschluesseln     ", 'e', 'E');
        DefineButton(3, 16, 25, info, 'I', 'I');
        DefineButton(4, 18, 25, "           Beenden            ", 'B', 'B');
        int16_t choice = RunButtons(4);
        CloseWindow(1);
        console::Delay(500);
        switch (choice) {
            case 1: EncryptJob(); break;
            case 2: DecryptJob(); break;
            case 3: ShowProgramInfo(); break;
            // 255 is no button's number but ends the loop like button 4; other values just draw
            // the menu again.
            case 4: case 255: g_main.quit = true; break;
            default: break;
        }
        console::Delay(200);
    }
}

[[noreturn]] void ExitSequence() {
    HideMouse();
    ResetMouse();
    RestoreSavedScreen();
    SetCursorShape(Toolkit().cursorUnderline);
    platform::Halt(0);
}

}  // namespace

void RestoreSavedScreen() {
    RestoreScreenBlock(1, 1, 80, 25, g_main.savedScreen);
    BiosWait(100);
    console::GotoXY(g_main.savedCursorX, g_main.savedCursorY);
    console::SetTextAttr(g_main.savedTextAttr);
}

void BrevalorMain(int, char**) {
    g_main = MainState{};
    DetectVideo();
    ToolkitInit();
    passes::InstallTextDisplay(&progress::text::Display());
    passes::InstallGraphicsDisplay(progress::graphics::GraphStart, &progress::graphics::Display());

    console::SetCheckBreak(false);
    SetBlinkMode(false);

    // Copy leaves the constant scrambled; Descramble works on the string in place.
    g_main.banner1 = kStoredBanner1.Copy();
    Descramble(g_main.banner1, settings::kSeedBanner1);
    g_main.banner2 = kStoredBanner2.Copy();
    Descramble(g_main.banner2, settings::kSeedBanner2);
    g_main.menuTitle = kStoredMenuTitle.Copy();
    Descramble(g_main.menuTitle, settings::kSeedMenuTitle);

    console::WriteLn(g_main.banner1);
    console::WriteLn(g_main.banner2);
    console::WriteLn(std::string("E-Mail: ") + settings::kContactAddress);
    BiosWait(1000);

    // Taken before the mouse is shown and a dialog opened, so neither gets into the saved picture.
    SaveScreenBlock(1, 1, 80, 25, g_main.savedScreen);
    g_main.savedCursorX = console::WhereX();
    g_main.savedCursorY = console::WhereY();
    g_main.savedTextAttr = console::TextAttr();

    SetCursorShape(Toolkit().cursorHidden);
    ResetMouse();
    ShowMouse();

    // The second parameter is looked at only under Windows; the override word there skips the
    // refusal, otherwise ExitSequence ends the program before the menu.
    if (RunningUnderWindows() && platform::ParamStr(2) != settings::kOverrideWord) {
        ShowWindowsRefusal();
        ExitSequence();
    }

    ShowStartupBox();
    g_main.quit = false;
    RunMainMenu();
    console::Delay(300);
    ExitSequence();
}

}  // namespace app
