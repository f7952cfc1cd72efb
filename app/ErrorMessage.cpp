/*
 * Turns a result code into its German text and shows that in an alert dialog that waits for Ok.
 */
#include "app/ErrorMessage.h"

#include <string>

#include "platform/Console.h"
#include "toolkit/Buttons.h"
#include "toolkit/Messages.h"
#include "toolkit/Screen.h"

namespace app {

bool ShowErrorMessage(int16_t code) {
    const std::string& text = toolkit::ErrorMessage(code);
    // An empty text stands for success; RunChain takes this false as leave to start the next pass.
    if (text.empty()) return false;
    ShowErrorText(text);
    return true;
}

void ShowErrorText(std::string_view text) {
    using namespace toolkit;
    platform::console::Delay(400);
    DefineWindow(1, 7, 13, 14, 66, "Fehler");
    ShowAlertWindow(1);
    WriteCentered(9, 40, 0x4E, text.substr(0, 255));  // a message holds at most 255 characters
    DefineButton(1, 12, 33, "      Ok      ", 'O', 'O');
    RunAlertButtons(1);
    CloseWindow(1);
    platform::console::Delay(400);
}

}  // namespace app
