/*
 * Reports an impossible read on the console and then ends the program; the stop comes last because
 * nothing after it would run.
 */
#include "game/records/unseen_writes.h"

#include "door/terminal.h"
#include "platform/program.h"

void PointToFileSystemCheck(const std::string& file) {
  ConsoleLine("If no one changed " + file +
              " by hand, this machine does not see what other machines write there: run lordsim fscheck on the LORD "
              "directory");
}

void StopOnUnseenWrites(const std::string& what, const std::string& file) {
  ConsoleLine(what);
  PointToFileSystemCheck(file);
  StopProgram(0);
}
