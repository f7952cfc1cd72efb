// Results written privately beside their target and put in place whole,
// by one link or one rename, only when they are complete.
#pragma once

#include <string>
#include <string_view>

#include "platform/files/Cleanup.h"
#include "platform/files/Files.h"

namespace platform::files {

// A result written beside its target and put in place only when complete.
// Every link, rename and removal is made in the directory the target was
// in when the result was created, whatever has become of its path since.
struct ResultFile {
    ResultFile() = default;
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;
    ~ResultFile();

    File file;            // open for writing, in records of 1 byte
    std::string target;
    std::string name;     // its private name; empty for an unnamed file
    int cleanup = -1;     // its clean-up handle while it has a name
    CleanupKind kind = CleanupKind::Remove;
    std::string stem;     // of its private names
    int directory = -1;   // the target's directory, held from creation on
    int reason = 0;       // the errno value behind the last failure, for a detail
    bool keepTimes = false;  // times to give it before it is put in place
    OpenFileFacts times;
};
// Creates the private file in the target's directory, mode 0600: where
// the file system allows and unnamed is set, without any name (O_TMPFILE),
// so that not even SIGKILL leaves it behind; otherwise under a new name,
// exclusively and never through a link, registered for clean-up as kind.
// Private names are "." stem "-" and 32 hex digits.  A target name longer
// than its file system takes, or a directory path too long for a private
// name in it, is refused here, before any work: kPathNotFound, as for
// every name the system cannot take.  0 or the DOS error number.
int CreateResult(ResultFile& r, std::string_view target, CleanupKind kind, bool unnamed,
                 std::string_view stem = "bvl");
// The access and modification times of facts for the result, given to the
// open file once its data is written, before it is put in place.
void GiveTimes(ResultFile& r, const OpenFileFacts& facts);
enum class Publish { Done, TargetTaken, TargetNotRegular, Failed };
// Writes out what is buffered (a failure is run-time error 101), with
// synchronous forces it to the disk, and puts it in place in one step: a
// new name, or with replace over a regular file; anything else at the
// target is refused.  Only then it gets its permission bits: up to that
// moment it is 0600 under whatever name it has.  A file system that holds
// no modes keeps the result all the same.  With synchronous the directory
// follows to the disk too.  Times given are set on the open file after the
// last write, so that they hold whatever its name leads to afterwards (a
// file system that keeps none has the result all the same).  The caller
// holds off signals; on Failed,
// error is the DOS error number.
Publish PublishResult(ResultFile& r, int mode, bool replace, bool synchronous, int& error);
// Closes and removes an unfinished result (wiped when it was registered so).
void AbandonResult(ResultFile& r);

// Test hook: called just before each link or rename that puts a result in
// place (nullptr: none).
void SetPublishHook(void (*hook)());

// Creates a new, empty private file; fails when the name exists.
int CreateExclusive(std::string_view path);
// Renames atomically, over an existing file only when replace is set:
// 0 or the DOS error number.
int Rename(std::string_view from, std::string_view to, bool replace);
// Forces a file's data to the disk: 0 or the DOS error number.
int SyncToDisk(std::string_view path);
// Creates a new, empty, private file ".<stem>-<random>" in the directory
// of target, for a result that replaces target by one rename once it is
// complete.  0, its name in path and its handle in the clean-up list
// (as kind) in cleanup; or the DOS error number.
int CreatePrivateBeside(std::string_view target, std::string_view stem, std::string& path, int& cleanup,
                        CleanupKind kind = CleanupKind::Remove);

}  // namespace platform::files
