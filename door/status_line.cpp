/*
 * Builds the sysop's status text from the door's state and the drop file, and writes it straight
 * into the local screen's cells. Output and key waits ask for a refresh constantly, so a shared
 * tick stamp holds unforced redraws to about one a second. The same stamp tells the idle wait how
 * long it may sleep.
 */
#include "door/status_line.h"

#include <cstdio>
#include <string>

#include "door/dropfile.h"
#include "door/terminal.h"
#include "platform/platform.h"

namespace {
constexpr uint64_t kRefreshTicks = 18;  // about a second
uint64_t lastRefreshTick = 0;
bool refreshedOnce = false;

std::string Pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s.substr(0, width);
}

std::string TimeLeftText() {
  int32_t s = TimerSecondsLeft(door.timeLimitTimer);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%4d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  return buf;
}

// A tick count below the stamp gives 0, not a huge unsigned difference.
uint64_t TicksSinceRefresh() {
  uint64_t now = DoorTicks();
  return now >= lastRefreshTick ? now - lastRefreshTick : 0;
}
}  // namespace

std::string StatusLineText() {
  std::string text;
  if (door.statusPage == 0) {
    std::string speed = door.localMode ? " Local" : " " + std::to_string(dropInfo.callerBaud);
    int node = doorPaths.nodeNumber == 0 ? 1 : doorPaths.nodeNumber;
    // 1 + 26 + 16 + 18 + 9 + 7 = 77 columns while minutes fit four digits.
    text = " " + Pad(dropInfo.firstName + " " + dropInfo.lastName, 26) +
           Pad(door.programName + " " + door.programVersion, 16) + Pad("Node " + std::to_string(node) + speed, 18) +
           "Time left" + TimeLeftText();
  } else {
    // No DESQview, OS/2 or Windows under Linux, so their marks never show.
    text = Pad(" F1 Help  F2 Chat  F7 +2  F8 -2  F10 Kick Off", 70) + (dropInfo.fossilDriver ? "Fossil" : "UART");
  }
  // DrawStatusLine indexes every column, so the text must be exactly this long.
  return Pad(text, kScreenColumns);
}

void DrawStatusLine() {
  if (!door.statusShown) return;
  std::string text = StatusLineText();
  Cell* row = localScreen.cells[kStatusRow - 1];
  for (int c = 0; c < kScreenColumns; ++c) row[c] = Cell{static_cast<uint8_t>(text[c]), 0, 3};  // black on cyan
  localScreen.dirty = true;
}

void RefreshStatusLine(bool force) {
  // Without refreshedOnce, a tick count still under 18 would suppress the first drawing.
  if (!force && refreshedOnce && TicksSinceRefresh() < kRefreshTicks) return;
  lastRefreshTick = DoorTicks();
  refreshedOnce = true;
  DrawStatusLine();
}

int StatusLineMsToNextRefresh() {
  uint64_t since = TicksSinceRefresh();
  if (since >= kRefreshTicks) return 0;
  // At 18.2 ticks a second, 18 ticks left give 989 ms, rounded down.
  return static_cast<int>((kRefreshTicks - since) * 10000 / 182);
}
