#include "door/status_line.h"

#include <cstdio>
#include <string>

#include "door/dropfile.h"
#include "door/exits.h"
#include "door/line.h"
#include "door/terminal.h"
#include "platform/platform.h"

namespace {
uint32_t lastRefreshTick = 0;
bool refreshedOnce = false;

void PutRow(const std::string& text, int fg, int bg) {
  Cell* row = localScreen.cells[kScreenRows - 1];
  for (int c = 0; c < kScreenColumns; ++c) {
    uint8_t ch = c < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[c]) : ' ';
    row[c] = Cell{ch, static_cast<uint8_t>(fg), static_cast<uint8_t>(bg)};
  }
  localScreen.dirty = true;
}

std::string Pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s.substr(0, width);
}

std::string TimeLeftText() {
  int32_t s = TimerSecondsLeft(door.timeLimitTimer);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3d:%02d", s / 60, s % 60);
  return buf;
}
}  // namespace

void DrawStatusLine() {
  if (!door.statusShown) return;
  std::string text;
  if (door.statusPage == 0) {
    std::string speed = door.localMode ? " Local" : " " + std::to_string(dropInfo.callerBaud);
    int node = doorPaths.nodeNumber == 0 ? 1 : doorPaths.nodeNumber;
    text = " " + Pad(dropInfo.firstName + " " + dropInfo.lastName, 26) + Pad(door.programName + " " + door.programVersion, 16) +
           Pad("Node " + std::to_string(node) + speed, 18) + "Time left" + TimeLeftText();
  } else {
    text = " F1 Help  F2 Chat  F7 +2  F8 -2  F10 Kick Off    " +
           std::string(door.localMode ? "" : (dropInfo.fossilDriver ? "Fossil" : "UART"));
  }
  PutRow(text, 0, 3);  // black on cyan
}

void RefreshStatusLine(bool force) {
  uint32_t now = platform->Ticks();
  uint32_t since = now >= lastRefreshTick ? now - lastRefreshTick : now + kTicksPerDay - lastRefreshTick;
  if (!force && refreshedOnce && since < 18) return;
  lastRefreshTick = now;
  refreshedOnce = true;
  DrawStatusLine();
  if (!door.cutShort) {
    if (TimerExpired(door.timeLimitTimer)) TimeLimitExit();
    if (platform->TerminateRequested() || (!door.localMode && !LineCarrierPresent())) CarrierLossExit();
  }
}

int StatusLineMsToNextRefresh() {
  uint32_t now = platform->Ticks();
  uint32_t since = now >= lastRefreshTick ? now - lastRefreshTick : now + kTicksPerDay - lastRefreshTick;
  if (since >= 18) return 0;
  return static_cast<int>((18 - since) * 10000 / 182);
}
