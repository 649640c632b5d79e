// The colour-code writer and the local ANSI interpreter: any text, any
// cursor move, any colour, with or without a caller on the line. Nothing
// may crash, the cursor stays on the screen (inside the console window) and
// every cell keeps a PC colour.
#include <cstdint>
#include <string>
#include <string_view>

#include "door/terminal.h"
#include "door/timers.h"
#include "fuzz/fuzz_support.h"
#include "platform/screen.h"

namespace {
void CheckScreen(const char* after) {
  const Screen& s = localScreen;
  if (s.row < s.windowTop || s.row > s.windowBottom)
    Finding(std::string("cursor row ") + std::to_string(s.row) + " outside the window after " + after);
  // Column 81 is the place behind the last column: the next glyph wraps.
  if (s.column < 1 || s.column > kScreenColumns + 1)
    Finding(std::string("cursor column ") + std::to_string(s.column) + " off the screen after " + after);
  if (s.fg > 15 || s.bg > 7) Finding(std::string("colour out of range after ") + after);
  for (const auto& row : s.cells)
    for (const Cell& c : row)
      if (c.fg > 15 || c.bg > 7) Finding(std::string("a cell with a colour out of range after ") + after);
}
}  // namespace

// Input: one byte of settings, then operations: an operation byte and its
// bytes (a text is a length byte and up to 255 characters, as the module's
// strings are).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  UseInProcessPlatform();
  const uint8_t settings = data[0];
  door = DoorSettings{};
  door.localMode = (settings & 1) == 0;
  door.lineOpen = !door.localMode;
  door.ansiMode = (settings & 2) != 0;
  door.localAnsi = (settings & 4) != 0;
  localScreen = Screen{};
  localScreen.windowBottom = (settings & 8) ? 23 : 24;
  StartTimer(door.timeLimitTimer, 3600);
  StartTimer(door.visitTimer, 3600);
  StartTimer(door.inactivityTimer, kInactivitySeconds);
  std::size_t at = 1;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    const uint8_t op = next();
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {
        std::size_t n = next();
        if (n > size - at) n = size - at;
        WriteCodes(std::string_view(reinterpret_cast<const char*>(data + at), n));
        at += n;
        CheckScreen("WriteCodes");
        break;
      }
      case 4: {
        int column = static_cast<int8_t>(next());
        int row = static_cast<int8_t>(next());
        MoveCursor(column, row);
        CheckScreen("MoveCursor");
        break;
      }
      case 5:
        ClearToEol();
        CheckScreen("ClearToEol");
        break;
      case 6: {
        int f = next() % 16, b = next() % 16;
        if (op & 8) SetColors(f, b);
        else if (op & 16) SetBackground(b);
        else SetForeground(f);
        CheckScreen("a colour");
        break;
      }
      case 7:
        ClearScreen();
        CheckScreen("ClearScreen");
        break;
    }
  }
  return 0;
}
