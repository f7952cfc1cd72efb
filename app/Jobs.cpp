#include "app/Jobs.h"

namespace app {

// The crypt jobs' dialogs and the information screens are not built yet;
// until they are, the menu's calls come straight back.
void EncryptJob() {}
void DecryptJob() {}
void ShowStartupBox() {}
void ShowProgramInfo() {}

}  // namespace app
