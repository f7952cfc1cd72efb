#include "app/Jobs.h"

namespace app {

// Being built: until then the menu's calls come straight back.
void ShowStartupBox() {}
void ShowProgramInfo() {}

}  // namespace app
