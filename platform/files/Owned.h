// A file under a fixed name that other runs of the program may want at the
// same time, owned by one of them for its whole run.
#pragma once

#include <string>
#include <string_view>

namespace platform::files {

// Held open and locked.  The lock belongs to the open file itself, not to
// a name, and goes with the process however it ends, so that a file left
// by a run that was killed never blocks the next one.
struct OwnedFile {
    OwnedFile() = default;
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile();  // lets it go, name and all left as they are

    int fd = -1;
    std::string path;
};

enum class Ownership {
    Owned,       // ours until Release
    Busy,        // another run holds it
    NotRegular,  // a link, a directory, a device ...
    Linked,      // a regular file with more names than this one
    Unavailable, // cannot be opened or created: error says why
};
// Opens path, creating it (mode 0600) when it is missing, never through a
// link, and locks it without waiting.  What an owned file held before is
// wiped: it can only be what a run that ended without its clean-up left.
// A file of somebody else's is Unavailable.  Nothing is created for any
// answer but Owned and Unavailable.
Ownership TakeOwnership(OwnedFile& f, std::string_view path, int& error);
bool Owns(const OwnedFile& f);
// A name that opens the owned file itself, whatever its path names by now.
std::string ReopenName(const OwnedFile& f);
// Lets the file go; with remove its name goes first, while it still
// names this file.
void Release(OwnedFile& f, bool remove);

}  // namespace platform::files
