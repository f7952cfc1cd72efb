// The private files of a bvl run, wiped and removed on every end but
// success: run-time errors, signals and refusals alike.
#pragma once

#include <string>

namespace bvl {

enum class Temporary { Output, Intermediate };

void RegisterTemporary(Temporary which, const std::string& path);
void ForgetTemporary(Temporary which);
// Wipes and removes what is registered; async-signal-safe.
void WipeTemporaries();
// Ctrl+C, SIGTERM, SIGHUP, SIGQUIT, and the exit procedure that a run-time
// error (a full disk, a read error) ends the program through.
void InstallCleanupHandlers();

}  // namespace bvl
