#include "door/terminal.h"

#include <string>

#include "common/colour_codes.h"
#include "common/shown_text.h"
#include "door/exits.h"
#include "door/line.h"
#include "door/status_line.h"
#include "platform/platform.h"
#include "platform/program.h"

DoorSettings door;
Screen localScreen;

namespace {

// How long the way out waits for a caller who has stopped reading.
constexpr int32_t kExitWaitSeconds = 3;
DoorTimer exitWait;
bool exitWaitStarted = false;

DoorTimer lineErrorQuiet;
bool lineErrorQuietStarted = false;

// A key taken in the same pass as another one, given by the next wait.
struct HeldKey {
  bool held = false;
  int key = 0;
  bool fromCaller = false;
};
HeldKey heldKey;

// Local keys read during a wait for room, for the next key wait (as many as
// a PC's keyboard buffer holds; more are lost, as there).
constexpr int kLocalAhead = 15;
int localAhead[kLocalAhead];
int localAheadCount = 0;

int NextLocalKey() {
  if (localAheadCount == 0) return platform->LocalKey();
  int k = localAhead[0];
  for (int i = 1; i < localAheadCount; ++i) localAhead[i - 1] = localAhead[i];
  --localAheadCount;
  return k;
}

// SIGTERM ends any visit the way a lost carrier does; the line's own
// carrier only counts with a caller on it.
bool CarrierGone() {
  if (platform->TerminateRequested()) return true;
  return !door.localMode && !LineCarrierPresent();
}

// The tests the status line's refresh repeats: time limit, then carrier.
void TestTimeLimitAndCarrier() {
  if (!VisitTestsOn()) return;
  if (TimerExpired(door.timeLimitTimer)) TimeLimitExit();
  if (CarrierGone()) CarrierLossExit();
}

// A wait for the line once the tests are off: given up when the caller has
// gone, or after a few seconds in all, so that the way out always ends.
bool GiveUpWaiting() {
  if (CarrierGone()) return true;
  if (!exitWaitStarted) {
    StartTimer(exitWait, kExitWaitSeconds);
    exitWaitStarted = true;
  }
  return TimerExpired(exitWait);
}

[[noreturn]] void SendFailed() {
  line.abandoned = true;
  ConsoleLine("");
  ConsoleLine("Failed TO PutChar!");
  StopProgram(0);
}

// A send error ends the visit while it runs; on the way out the line is
// just left alone.
void CheckSendError() {
  if (!line.sendError || line.abandoned) return;
  if (VisitTestsOn()) SendFailed();
  line.abandoned = true;
}

// The tests of a wait for room on the line. A caller who stops reading
// holds the node as surely as one who stops typing: the keys typed ahead
// are not read while the line is full, so the inactivity timer runs out
// 180 seconds after the last key taken (while the sysop chats the caller
// may well just read, as in the key wait).
void TestWhileLineFull() {
  if (CarrierGone()) CarrierLossExit();
  if (TimerExpired(door.timeLimitTimer)) TimeLimitExit();
  if (!door.chatOpen && TimerExpired(door.inactivityTimer)) KeyboardTimeoutExit();
}

// A caller who floods and never reads holds the door in the wait for room,
// and another node can hold a file the door waits to lock; no key wait reads
// the sysop's keyboard there: the keys that cannot wait act here. F10 kicks
// the caller off, F1, F7 and F8 do what they always do, and ESC ends a chat.
// Any other key (F2 too) is kept for the next key wait.
void SysopKeysWhileWaiting() {
  int k = platform->LocalKey();
  if (k == kNoKey) return;
  if ((k & kExtendedKey) && (k & 0xFF) != kScanF2) {
    HandleFunctionKey(k & 0xFF);
    return;
  }
  if (k == 27 && door.chatOpen) door.chatEnding = true;  // the chat loop takes the ESC next
  if (localAheadCount < kLocalAhead) localAhead[localAheadCount++] = k;
}

// Whether a wait for room is given up at once: the chat the sysop ended
// sends what the line takes and drops the rest.
bool DropWhileLineFull() { return door.chatOpen && door.chatEnding; }

// Queues one byte for the caller, waiting for room rather than dropping it
// (a dropped byte garbles the caller's screen); the carrier, the time
// limit and the caller's inactivity are still watched while waiting.
void SendToLine(uint8_t ch) {
  while (!LineHasRoom()) {
    if (line.sendError) break;
    if (DropWhileLineFull()) return;
    if (VisitTestsOn() && !door.kickingOff) {
      TestWhileLineFull();
      SysopKeysWhileWaiting();
      if (DropWhileLineFull()) return;
    } else if (GiveUpWaiting()) {
      line.abandoned = true;
      return;
    }
    platform->WaitForInput(200, true);
  }
  CheckSendError();
  LineQueue(ch);
}

// One poll of the line while waiting for a key: the byte taken, or -1.
int PollLine() {
  RefreshStatusLine();
  if (VisitTestsOn()) {
    if (CarrierGone()) CarrierLossExit();
    if (TimerExpired(door.timeLimitTimer)) TimeLimitExit();
  }
  bool receiveError = false;
  int ch = LineGetByte(&receiveError);
  if (receiveError) {
    // A line whose every read fails would fill the BBS log: one report a
    // second at most.
    if (!lineErrorQuietStarted || TimerExpired(lineErrorQuiet)) {
      ConsoleLine("");
      ConsoleLine("LineError");
      StartTimer(lineErrorQuiet, 1);
      lineErrorQuietStarted = true;
    }
    LinePurgeReceive();
  }
  if (ch >= 0 || receiveError) StartTimer(door.inactivityTimer, kInactivitySeconds);
  // While the sysop chats, the caller may well just read.
  if (VisitTestsOn() && !door.chatOpen && TimerExpired(door.inactivityTimer)) KeyboardTimeoutExit();
  return ch;
}

// How long the idle wait may block: no longer than the next timer deadline
// or, where a status line is shown, its once-a-second refresh. A headless
// node with no deadline at all still looks round once a minute.
int IdleTimeout() {
  int ms = door.statusShown && platform->ConsoleShown() ? StatusLineMsToNextRefresh() : 60000;
  if (VisitTestsOn()) {
    int32_t t = TimerMsLeft(door.timeLimitTimer);
    if (t < ms) ms = t;
    if (!door.localMode && !door.chatOpen) {
      int32_t i = TimerMsLeft(door.inactivityTimer);
      if (i < ms) ms = i;
    }
  }
  return ms < 0 ? 0 : ms;
}

// What is queued for the caller goes out as far as the line takes it now.
// Made on every pass of a key wait, idle or not: a caller who types without
// a pause must still be sent the prompt being typed at.
bool SendQueued() {
  if (door.localMode || !door.lineOpen) return false;
  LineDrain();
  CheckSendError();
  return line.txLength > 0 && !line.hungUp && !line.abandoned;
}

// Nothing to do until a key comes: what is queued for the caller goes out
// as the line takes it, the console is brought up to date, and the process
// sleeps in the platform (the time slice is given up, never spun away).
void IdleWait() {
  bool pending = SendQueued();
  platform->ConsolePresent(localScreen);
  platform->WaitForInput(IdleTimeout() + 1, pending);
}

// Waits for one key from either keyboard. The sysop's keyboard is read on
// every pass, before the line, so that a caller's steady stream cannot lock
// the sysop's function keys out; a sysop's function key is handled at once
// and passes on 0 (or 3 after a chat). When both keyboards give a key in
// one pass, the caller's comes first and the sysop's is held for the next
// wait: neither is lost.
int WaitForKey(bool& fromCaller, bool functionKeyEnds) {
  if (heldKey.held) {
    heldKey.held = false;
    fromCaller = heldKey.fromCaller;
    return heldKey.key;
  }
  for (;;) {
    fromCaller = false;
    bool took = false;
    int local = 0;
    int k = NextLocalKey();
    if (k != kNoKey) {
      took = true;
      if (k & kExtendedKey) {
        int passed = HandleFunctionKey(k & 0xFF);
        if (passed != 0) return passed;
        if (functionKeyEnds) return 0;
      } else {
        local = k & 0xFF;
      }
    }
    if (!door.localMode) {
      SendQueued();
      int ch = PollLine();
      if (ch >= 0) took = true;
      if (ch > 0) {
        if (local != 0) heldKey = HeldKey{true, local, false};
        fromCaller = true;
        return ch;
      }
    }
    if (local != 0) return local;
    // A hang-up the read has just found ends the visit now: the idle wait
    // leaves a line known to be gone out, and would sleep to its deadline.
    TestTimeLimitAndCarrier();
    if (!took && !LineHasBuffered()) IdleWait();
    RefreshStatusLine();
    TestTimeLimitAndCarrier();
  }
}

void SendEscape(const std::string& body) { WriteCodes("\x1b[" + body); }

}  // namespace

bool VisitTestsOn() { return !door.cutShort && !ProgramStopping(); }

void FlushOutput() {
  if (door.localMode || !door.lineOpen) return;
  while (line.txLength > 0 && !line.hungUp && !line.abandoned) {
    LineDrain();
    CheckSendError();
    if (line.txLength == 0 || line.hungUp || line.abandoned || DropWhileLineFull()) return;
    if (VisitTestsOn() && !door.kickingOff) {
      TestWhileLineFull();
      SysopKeysWhileWaiting();
    } else if (GiveUpWaiting()) {
      line.abandoned = true;
      return;
    }
    platform->WaitForInput(200, true);
  }
}

void TestWhileLockBusy() {
  if (!VisitTestsOn()) return;  // on the way out the records still go to disk
  if (!door.localMode && door.lineOpen && !line.hungUp) {
    // What the caller was last shown goes out while the node waits, and a
    // socket's peer closing, which sends no signal, is seen on the line:
    // as a hang-up of the socket or, over TCP, as the end of what it sends.
    LineDrain();
    platform->WaitForInput(0, true);
    LineReadAhead();
  }
  if (CarrierGone()) CarrierLossExit();
  if (!door.kickingOff) SysopKeysWhileWaiting();
}

void PutChar(uint8_t ch) {
  RefreshStatusLine();
  if (VisitTestsOn()) {
    // While the sysop chats, the caller may well just read (the sysop's own
    // typing goes out through here).
    if (!door.localMode && !door.chatOpen && TimerExpired(door.inactivityTimer)) KeyboardTimeoutExit();
    if (TimerExpired(door.timeLimitTimer)) TimeLimitExit();
    if (CarrierGone()) CarrierLossExit();
  }
  if (!door.localMode && door.lineOpen && !door.cutShort) SendToLine(ch);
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
      // "`*nn": column nn of the current row, nn read as a decimal number;
      // the four characters go either way. A negative column is no place
      // on any screen and is not sent.
      if (i + 3 < n) {
        std::string_view digits = text.substr(i + 2, 2);
        int32_t column = 0;
        bool decimal = digits.find_first_of("$-") == std::string_view::npos;
        if (decimal && ParseNumber(digits, column)) MoveCursor(column, localScreen.row);
      }
      i += 3;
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
  if (!door.localMode) {
    PutChar(12);
    // A form feed is a line feed to xterm-type terminals; the ANSI clear and
    // home after it make every terminal show the same clean screen (an
    // ANSI-BBS terminal just clears twice). A caller without ANSI gets the
    // form feed alone.
    if (door.ansiMode) {
      SendEscape("2J");
      SendEscape("H");
    }
  }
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
  if (VisitTestsOn() && !door.localMode && TimerExpired(door.inactivityTimer)) KeyboardTimeoutExit();
  // On the way out nobody can answer once the caller has gone: the wait
  // ends at once instead of holding the records back.
  if (!VisitTestsOn() && CarrierGone()) return '\r';
  door.lineCounter = 1;
  bool fromCaller = false;
  return static_cast<char>(WaitForKey(fromCaller, false));
}

int WaitForAnyKey(bool& fromCaller) { return WaitForKey(fromCaller, true); }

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

bool ParseNumber(std::string_view s, int32_t& value) {
  value = 0;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t ConvertNumber(std::string_view s) {
  int32_t v = 0;
  return ParseNumber(s, v) ? v : 0;
}

void InputNumber(int32_t& value) {
  std::string text;
  InputLine(text);
  value = ConvertNumber(text);
}

namespace {
// Console lines often carry a name or a path from outside: on the local
// screen their control bytes show as "." as on a caller's, and the log
// (platform) shows them escaped. The bell is the module's own.
void PutConsoleLine(const std::string& text, bool bell) {
  for (char c : text) localScreen.PutPlain(static_cast<uint8_t>(ShownByte(c)));
  if (bell) localScreen.PutPlain(7);
  localScreen.PutPlain('\r');
  localScreen.PutPlain('\n');
  platform->ConsoleLog(bell ? text + "\a" : text);
}
}  // namespace

void ConsoleLine(const std::string& text) { PutConsoleLine(text, false); }

void ConsoleHalting(const std::string& firstLine) {
  ConsoleLine(firstLine);
  PutConsoleLine("Halting!!!", true);
}

void Pause(int ms) {
  FlushOutput();
  platform->ConsolePresent(localScreen);
  // A caller who has gone is not waited for: the exit path is due.
  if (CarrierGone()) return;
  platform->Sleep(ms);
}
