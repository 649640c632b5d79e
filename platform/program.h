// Program stop, the exit-handler chain and the run time's error report.
#pragma once

#include <string>

using ExitHandler = void (*)();

// Puts a handler at the head of the chain; the last installed runs first.
void InstallExitHandler(ExitHandler handler);

// Ends the program: each handler is taken out of the chain before it runs,
// so a stop requested inside a handler goes on with the next one; then the
// run time's error line (if an error was reported); then the process ends.
[[noreturn]] void StopProgram(int code);

// The run time's error report: stop with the DOS error number as exit code;
// after the handlers the console gets "Runtime error N at LOCATION.".
[[noreturn]] void RunError(int dosError, const std::string& location);

// True once StopProgram has begun (handlers are running).
bool ProgramStopping();
