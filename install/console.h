// The installer's local console: colour-coded text shown on a Linux
// terminal, lines read from the keyboard, and the program's stops.
#pragma once

#include <string>
#include <string_view>

// Colour-coded text in the current colour; a backtick code switches the
// colour, a backtick before any other character is shown as it is.
void WriteColoured(std::string_view text);
void WriteColouredLine(std::string_view text);
void ClearLocalScreen();

// One typed line (at most 255 characters, a CR before the LF dropped). Once
// the keyboard has ended (EOF) every read gives an empty line at once.
std::string ReadConsoleLine();

// Ends the program with the terminal's colours reset.
[[noreturn]] void StopInstaller(int code);
// The run time's error report: "Runtime error N at LOCATION." on the console
// (stderr), the DOS error number as exit code.
[[noreturn]] void InstallerRunError(int dosError, const std::string& location);
