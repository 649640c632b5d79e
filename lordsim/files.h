// Whole-file reads of the host's files.
#pragma once

#include <string>

// A file of the LORD directory, opened as the module opens its files: never
// through a link that leads out of the directory, so that another user of
// the directory cannot have lordsim read some other file for the module or
// a caller. False, with errno, when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);
// Why ReadWholeFile(path) failed with `err`, in a few words for a log or a
// console line ("not found", "refused: a link leading out of the LORD
// directory", the system's text...).
std::string ReadFailure(const std::string& path, int err);
// A file of this program's own (the shipped data lordsim init copies).
bool ReadProgramFile(const std::string& path, std::string& bytes);

// Where the files shipped with the programs are: `inBuildTree` beside the
// program in a build tree (the one holding `probe`); once installed,
// `installed` under where the build put the data relative to the programs
// (../share/games/deedcroft from games/).
std::string ShippedDirectory(const std::string& inBuildTree, const std::string& installed, const std::string& probe);
