/*
 * Repeats write until no bytes are left, polling when a non-blocking descriptor is full.
 */
#include "platform/terminal/Write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform::terminal {

void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                // Whatever poll returns, write is tried again, after 100 ms at most.
                poll(&p, 1, 100);
                continue;
            }
            return;  // the terminal is gone
        }
        // A short write leaves the rest for the next round.
        data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace platform::terminal
