#include "door/terminal.h"

#include <cctype>
#include <string>

#include "common/colour_codes.h"
#include "door/exits.h"
#include "door/line.h"
#include "door/status_line.h"
#include "platform/platform.h"
#include "platform/program.h"

DoorSettings door;
Screen localScreen;

namespace {

bool CarrierGone() {
  if (platform->TerminateRequested()) return true;
  return !door.localMode && !LineCarrierPresent();
}

// The three tests of PutChar, in their order.
void TestBeforeOutput() {
  if (door.cutShort) return;
  if (!door.localMode && TimerExpired(door.inactivityTimer)) KeyboardTimeoutExit();
  if (TimerExpired(door.timeLimitTimer)) TimeLimitExit();
  if (CarrierGone()) CarrierLossExit();
}

void SendEscape(const std::string& body) { WriteCodes("\x1b[" + body); }

// Waits for room in the transmit buffer, still watching the carrier and the
// time limit: a dropped byte would garble the caller's screen.
void WaitForRoom() {
  while (!LineHasRoom()) {
    if (!door.cutShort) {
      if (CarrierGone()) CarrierLossExit();
      if (TimerExpired(door.timeLimitTimer)) TimeLimitExit();
    } else if (!LineCarrierPresent()) {
      return;
    }
    platform->WaitForInput(200, true);
  }
}

// One pass of polling the line while waiting for a key.
int PollLine(unsigned& idleCount) {
  ++idleCount;
  RefreshStatusLine();
  if (!door.cutShort) {
    if (CarrierGone()) CarrierLossExit();
    if (TimerExpired(door.timeLimitTimer)) TimeLimitExit();
  }
  bool receiveError = false;
  int ch = LineGetByte(&receiveError);
  if (receiveError) {
    ConsoleLine("\r\nLineError");
    LinePurgeReceive();
  }
  if (ch >= 0 || receiveError) StartTimer(door.inactivityTimer, kInactivitySeconds);
  if (!door.cutShort && TimerExpired(door.inactivityTimer)) KeyboardTimeoutExit();
  return ch < 0 ? 0 : ch;
}

// A local key, or 0 for a function key (handled here) or none waiting.
int ReadLocalKey(bool& any) {
  int k = platform->LocalKey();
  any = k != kNoKey;
  if (!any) return 0;
  if (k & kExtendedKey) return HandleFunctionKey(k & 0xFF);
  return k & 0xFF;
}

// How long the idle wait may block: no longer than the next timer deadline
// or the status line's once-a-second refresh.
int IdleTimeout() {
  int ms = StatusLineMsToNextRefresh();
  if (!door.cutShort) {
    int32_t t = TimerMsLeft(door.timeLimitTimer);
    if (t < ms) ms = t;
    if (!door.localMode) {
      int32_t i = TimerMsLeft(door.inactivityTimer);
      if (i < ms) ms = i;
    }
  }
  return ms < 0 ? 0 : ms;
}

int WaitForKeyOnce() {
  unsigned idleCount = 0;
  int key = 0;
  while (key == 0) {
    if (!door.localMode) key = PollLine(idleCount);
    bool anyLocal = false;
    int local = ReadLocalKey(anyLocal);
    if (anyLocal) key = local;
    if (key == 0 && !anyLocal) {
      FlushOutput();
      platform->ConsolePresent(localScreen);
      platform->WaitForInput(IdleTimeout() + 1, false);
    }
    RefreshStatusLine();
  }
  return key;
}

}  // namespace

void FlushOutput() {
  if (door.localMode || !door.lineOpen) return;
  // Once the visit is ending, a caller who stopped reading is given a few
  // seconds, not forever.
  uint32_t waitedTicks = 0;
  while (line.txLength > 0) {
    if (!LineDrain()) return;
    if (line.txLength == 0 || line.hungUp) break;
    if (!door.cutShort) {
      if (CarrierGone()) CarrierLossExit();
      if (TimerExpired(door.timeLimitTimer)) TimeLimitExit();
    } else if (!LineCarrierPresent() || waitedTicks > 3 * 18) {
      return;
    }
    uint32_t before = platform->Ticks();
    platform->WaitForInput(200, true);
    uint32_t after = platform->Ticks();
    waitedTicks += after >= before ? after - before : 4;
  }
}

void PutChar(uint8_t ch) {
  TestBeforeOutput();
  RefreshStatusLine();
  if (!door.localMode && !door.cutShort && door.lineOpen) {
    WaitForRoom();
    if (!LineQueue(ch)) {
      ConsoleLine("");
      ConsoleLine("Failed TO PutChar!");
      StopProgram(0);
    }
  }
  if (door.localAnsi) {
    localScreen.Feed(ch);
  } else {
    localScreen.PutPlain(ch);
  }
}

void WriteCodes(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c != '`' || i + 1 >= n) {
      PutChar(static_cast<uint8_t>(c));
      continue;
    }
    char next = text[i + 1];
    int colour = ColourForCode(next);
    if (colour >= 0) {
      SetForeground(colour);
      ++i;
    } else if (next == 'B' || next == 'b') {
      ++i;
    } else if (next == '*') {
      // "`*nn": column nn of the current row; four characters consumed either way.
      if (i + 3 < n && std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
          std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
        MoveCursor((text[i + 2] - '0') * 10 + (text[i + 3] - '0'), localScreen.row);
      }
      i += 3;
      if (i >= n) break;
    } else {
      PutChar('`');  // the next character is handled in the ordinary way
    }
  }
}

void WriteCodesLine(std::string_view text) {
  std::string s(text);
  s += "\r\n";
  WriteCodes(s);
  if (++door.lineCounter == 24) {
    door.lineCounter = 1;
    MorePrompt();
  }
}

void WriteNumber(int32_t value) { WriteCodes(std::to_string(value)); }

void ClearScreen() {
  if (!door.localMode) PutChar(12);
  localScreen.ClearWindow();
  door.lineCounter = 1;
  door.lastForeground = 99;
}

void ClearToEol() {
  if (!door.localMode) SendEscape("K");
  localScreen.ClearToEol();
}

void SetForeground(int c) {
  if (!door.ansiMode) return;
  if (c == door.lastForeground) return;
  door.lastForeground = static_cast<uint8_t>(c);
  door.currentForeground = static_cast<uint8_t>(c);
  localScreen.SetForeground(c);
  if (door.localMode) return;
  int v = AnsiForeground(c);
  if (v < 100) {
    SendEscape("0;" + std::to_string(v) + "m");
  } else {
    SendEscape("1;" + std::to_string(v - 100) + "m");
  }
}

void SetBackground(int c) {
  if (!door.ansiMode) return;
  if (c >= 8) c -= 8;
  door.currentBackground = static_cast<uint8_t>(c);
  localScreen.SetBackground(c);
  if (!door.localMode) SendEscape(std::to_string(AnsiBackground(c)) + "m");
}

void SetColors(int f, int b) {
  if (!door.ansiMode) return;
  if (b >= 8) b -= 8;
  door.currentForeground = static_cast<uint8_t>(f);
  door.currentBackground = static_cast<uint8_t>(b);
  localScreen.SetColours(f, b);
  if (door.localMode) return;
  int v = AnsiForeground(f);
  int w = AnsiBackground(b);
  if (v < 100) {
    SendEscape("0;" + std::to_string(v) + ";" + std::to_string(w) + "m");
  } else {
    SendEscape("1;" + std::to_string(v - 100) + ";" + std::to_string(w) + "m");
  }
}

void MoveCursor(int column, int row) {
  localScreen.MoveTo(column, row);
  door.lineCounter = static_cast<uint8_t>(row);
  if (!door.localMode) SendEscape(std::to_string(row) + ";" + std::to_string(column) + "f");
}

void MorePrompt() {
  WriteCodes("<More>");
  GetKey();
  WriteCodes("\b\b\b\b\b\b");
  WriteCodes("      ");
  WriteCodes("\b\b\b\b\b\b");
  ClearScreen();
}

char GetKey() {
  if (!door.localMode && !door.cutShort && TimerExpired(door.inactivityTimer)) KeyboardTimeoutExit();
  door.lineCounter = 1;
  int key = 0;
  while (key == 0) {
    key = WaitForKeyOnce();
    bool anyLocal = false;
    int local = ReadLocalKey(anyLocal);
    if (anyLocal) key = local;
  }
  return static_cast<char>(key);
}

void GetKey(char& key) { key = GetKey(); }

void WaitKey() { GetKey(); }

void InputLine(std::string& text) {
  door.lineCounter = 1;
  text.clear();
  for (;;) {
    auto key = static_cast<uint8_t>(GetKey());
    if (!(key == 8 || key == 9 || key == 13 || (key >= 32 && key <= 126))) key = '.';
    if (key == 13) break;
    if (key == 8) {
      if (!text.empty()) {
        text.pop_back();
        WriteCodes("\b \b");
      }
      continue;
    }
    if (text.size() < 255) text += static_cast<char>(key);
    WriteCodes(std::string(1, static_cast<char>(key)));
  }
  WriteCodesLine("");
}

int32_t ConvertNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return 0;
  int base = 10;
  if (s[i] == '$') {
    base = 16;
    if (++i >= s.size()) return 0;
  }
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return 0;
    v = v * base + d;
    if (v > 2147483648LL) return 0;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return 0;
  return static_cast<int32_t>(v);
}

void InputNumber(int32_t& value) {
  std::string text;
  InputLine(text);
  value = ConvertNumber(text);
}

void ConsoleLine(const std::string& text) {
  for (char c : text) localScreen.PutPlain(static_cast<uint8_t>(c));
  localScreen.PutPlain('\r');
  localScreen.PutPlain('\n');
  platform->ConsoleLog(text);
}

void ConsoleHalting(const std::string& firstLine) {
  ConsoleLine(firstLine);
  ConsoleLine("Halting!!!\a");
}

void Pause(int ms) {
  FlushOutput();
  platform->ConsolePresent(localScreen);
  // A caller who has gone is not kept waiting for: the exit path is due.
  if (platform->TerminateRequested() || (!door.localMode && !LineCarrierPresent())) return;
  platform->Sleep(ms);
}
