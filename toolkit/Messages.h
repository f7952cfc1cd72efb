// The German texts of result and error codes, in the two forms the
// program shows them: after a pass, and in the run-time error dialog.
#pragma once

#include <string>

namespace toolkit {

// After a pass: empty for the two success codes 0 and 130 (no dialog);
// unknown codes get a fallback without "!".
const std::string& ErrorMessage(int code);
// The run-time error dialog: also 255 (the user's abort), no success
// codes, and a fallback that ends in "!".
const std::string& ExitMessage(int code);

}  // namespace toolkit
