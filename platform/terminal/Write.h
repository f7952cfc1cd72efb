// Writing to the terminal.
#pragma once

#include <string_view>

namespace platform::terminal {

// Writes all of data to fd, waiting while the terminal is busy; gives up
// quietly when it is gone.
void WriteAll(int fd, std::string_view data);

}  // namespace platform::terminal
