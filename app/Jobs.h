// The menu's jobs: encryption, decryption and the information screens.
#pragma once

namespace app {

void EncryptJob();
void DecryptJob();
void ShowStartupBox();
void ShowProgramInfo();
// The information screen's " Erweitert ": a hook with nothing behind it.
void ShowAdvancedInfo();

}  // namespace app
