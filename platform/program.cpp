#include "platform/program.h"

#include <cstdlib>

#include "platform/platform.h"

Platform* platform = nullptr;

namespace {
constexpr int kMaxHandlers = 8;
ExitHandler chain[kMaxHandlers];
int chainLength = 0;
bool stopping = false;
int exitCode = 0;
int errorNumber = 0;
std::string errorLocation;
}  // namespace

void InstallExitHandler(ExitHandler handler) {
  if (chainLength < kMaxHandlers) chain[chainLength++] = handler;
}

bool ProgramStopping() { return stopping; }

void StopProgram(int code) {
  stopping = true;
  exitCode = code;
  while (chainLength > 0) {
    ExitHandler h = chain[--chainLength];
    h();
  }
  if (errorNumber != 0) {
    platform->ConsoleLog("Runtime error " + std::to_string(errorNumber) + " at " + errorLocation + ".");
  }
  platform->Exit(exitCode);
  std::_Exit(exitCode);  // not reached: Exit ends the process
}

void RunError(int dosError, const std::string& location) {
  // The first report is the one that counts; one raised while the handlers
  // write the records on the way out only replaces the exit code.
  if (errorNumber == 0) {
    errorNumber = dosError;
    errorLocation = location;
  }
  StopProgram(errorNumber);
}
