// When what a node reads is a record no node can have written (torn, with
// impossible values, or another caller's where this node has just written
// its own), the likeliest cause is a LORD directory on a file system that
// does not show one machine's writes to another. The node then writes
// nothing more and says where to look.
#pragma once

#include <string>

// The console line that sends the sysop to lordsim fscheck; `file` is the
// file the impossible read came from.
void PointToFileSystemCheck(const std::string& file);

// `what` on the console, then the pointer, then a stop (exit code 0) with
// nothing of the read record written anywhere.
[[noreturn]] void StopOnUnseenWrites(const std::string& what, const std::string& file);
