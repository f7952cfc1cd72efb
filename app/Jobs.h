// The menu's jobs: encryption, decryption and the information screens.
#pragma once

namespace app {

void EncryptJob();
void DecryptJob();
void ShowStartupBox();
void ShowProgramInfo();

}  // namespace app
