// Walking a folder tree for a batch front end.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::files {

enum class TreeEntry {
    Regular,
    Link,        // a symbolic link: never followed
    Other,       // a device, FIFO or socket
    Unreadable,  // a folder that could not be read (errnoValue says why)
    OtherDevice  // a folder on another file system, left out
};

// Visits everything under root in name order, depth first, folders
// themselves excepted: never through a symbolic link, and with
// oneFileSystem never into a folder on another file system than root's.
// Folders are opened relative to the one that held them, so that a folder
// swapped for a link in the meantime is not followed either.
void WalkTree(std::string_view root, bool oneFileSystem,
              const std::function<void(const std::string& path, TreeEntry entry, int errnoValue)>& visit);

}  // namespace platform::files
