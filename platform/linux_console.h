// The local console on Linux: the sysop's terminal on standard output, drawn
// from the Screen buffer (only the cells that changed), or nothing at all
// when the door runs headless.
#pragma once

#include <string>
#include <vector>

#include "platform/screen.h"

// What the terminal shows now, as far as this program drew it.
struct ConsoleShadow {
  Cell cells[kScreenRows][kScreenColumns];
  bool valid = false;  // false: the next drawing repaints every cell
  int column = 0;      // cursor as last placed
  int row = 0;
  int bells = 0;
};

// The bytes that bring a terminal showing `shadow` to `screen` (CP437 as
// UTF-8, PC colours as 16-colour SGR, the cursor at the screen's cursor,
// a bell for bells rung since); the shadow is updated. Empty when nothing
// changed.
std::string RenderScreenChanges(const Screen& screen, ConsoleShadow& shadow);

// SGR sequence for a PC foreground 0..15 and background 0..7.
std::string ConsoleColours(int fg, int bg);

struct TerminalConsole {
  int fd = -1;  // standard output while drawing
  ConsoleShadow shadow;
  // Log lines that the terminal (also standard error) would lose with its
  // alternate screen: shown on the normal screen at the end.
  std::vector<std::string> kept;

  bool Active() const { return fd >= 0; }
  // Switches standard output (a terminal) to the alternate screen.
  bool Start();
  void Present(const Screen& screen);
  // Back to the normal screen with the cursor and colours as usual, then
  // the kept lines.
  void Stop();
  void Keep(const std::string& line);
};

// Writes all of `text` to fd, waiting briefly when it is full; false on
// an error or when it stays full.
bool WriteFully(int fd, const std::string& text);
