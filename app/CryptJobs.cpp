#include "app/Jobs.h"

namespace app {

// Being built: until then the menu's calls come straight back.
void EncryptJob() {}
void DecryptJob() {}

}  // namespace app
