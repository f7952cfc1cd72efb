// German texts for what bvl reports on stderr (UTF-8).
#pragma once

#include <string>

namespace bvl {

// The program's own text for a pass result or run-time error number.
std::string MessageFor(int code);
// "bvl: " + text, and the detail in parentheses when there is one.
void Report(const std::string& text, const std::string& detail = {});
// A line of its own on stderr (what -v tells).
void Say(const std::string& line);
// Why a system call failed, in German.
std::string ReasonFor(int errnoValue);
// A run-time error that ended the program: its text, with the file and
// the reason when a read or write failed.
void ReportRunError(int code);
// From now on what this thread reports and says is added to sink instead
// of written (null: written again), so that the messages of files worked
// on side by side come out in the order of the files.
void CollectMessages(std::string* sink);
// Writes what was collected, the progress line off the screen first.
void WriteCollected(const std::string& collected);

}  // namespace bvl
