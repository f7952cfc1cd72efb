// What names stand for: kinds, permission bits, identity, and their parts.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/Files.h"

namespace platform::files {

// What a name stands for, without following a final symbolic link.
enum class NameKind { Missing, Regular, Directory, Other };
NameKind KindOf(std::string_view path);
// The permission bits (0777) of a file, following links; -1 when it has none.
int PermissionBits(std::string_view path);
// The permission bits of an open file; -1 when it is not open.
int PermissionBits(const File& f);
// The permission bits a new file gets: 0666 less the umask.
int DefaultPermissionBits();
bool Exists(std::string_view path);
// Both names lead to the same file (device and inode; links count).
bool SameFile(std::string_view a, std::string_view b);
// True for a regular file (following links).
bool IsRegularFile(std::string_view path);
bool IsDirectory(std::string_view path);
// Nothing is there, or a regular file (a link does not count as one).
bool IsRegularOrMissing(std::string_view path);
// The directory part of a path ("." for a bare name) and the name part.
std::string DirectoryPart(std::string_view path);
std::string NamePart(std::string_view path);

}  // namespace platform::files
