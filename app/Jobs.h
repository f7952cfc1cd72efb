// The menu's jobs: encryption, decryption and the information screens.
#pragma once

#include <cstdint>
#include <string>

namespace app {

void EncryptJob();
void DecryptJob();
// Overwrites the start of the intermediate file with 128 "0" characters,
// empties and deletes it; quiet when it cannot be opened.  Never follows
// a link and touches nothing but a regular file.
void WipeTempFile(const std::string& name);
// The same without the deletion: false when the file cannot be opened.
bool OverwriteTempFile(const std::string& name);
// "Dauer: mm:ss" of the result dialog; minutes are not limited to two digits.
std::string DurationText(int32_t seconds);
void ShowStartupBox();
void ShowProgramInfo();
// The information screen's " Erweitert ": a hook with nothing behind it.
void ShowAdvancedInfo();

}  // namespace app
