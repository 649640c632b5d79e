// Terminal operations: every screen of the game is made of these calls. Each
// one serves the caller's terminal (when a caller is on the line) and the
// local console, and every character written and every key awaited is where
// the time limit, the carrier and the caller's inactivity are tested.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/timers.h"
#include "platform/screen.h"

struct DoorSettings {
  bool localMode = true;   // no caller on a line
  bool ansiMode = true;    // colour operations carried out
  bool localAnsi = true;   // local console runs the ANSI interpreter over the stream
  bool lineOpen = false;   // a port was opened at start-up
  bool cutShort = false;   // a cut-short exit has begun

  uint8_t lineCounter = 1;
  uint8_t lastForeground = 99;
  uint8_t currentForeground = 7;
  uint8_t currentBackground = 0;

  DoorTimer inactivityTimer;
  DoorTimer timeLimitTimer;
  DoorTimer visitTimer;

  std::string lineSettings;    // speed, parity, data and stop bits as the BBS left them

  std::string programName;     // at most 60 characters
  std::string programVersion;  // at most 10 characters
  int statusPage = 0;          // 0 caller's page, 1 the keys page
  bool statusShown = false;    // the status line is on row 25
  bool chatOpen = false;
  // The sysop ended the chat while the caller's line was full: what the chat
  // still has to send is dropped rather than waited for.
  bool chatEnding = false;
  // F10: the farewell waits for room only as long as the way out does.
  bool kickingOff = false;
};

extern DoorSettings door;

// The local console's picture (what the sysop sees).
extern Screen localScreen;

inline constexpr int kInactivitySeconds = 180;

void PutChar(uint8_t ch);
void WriteCodes(std::string_view text);
void WriteCodesLine(std::string_view text);
void WriteNumber(int32_t value);
void ClearScreen();
void ClearToEol();
void SetForeground(int colour);
void SetBackground(int colour);
void SetColors(int foreground, int background);
void MoveCursor(int column, int row);
void MorePrompt();
char GetKey();
void GetKey(char& key);
void WaitKey();
void InputLine(std::string& text);
// One key from either keyboard, telling which one (the sysop's chat echoes
// them in different colours); a function key is handled and gives 0.
int WaitForAnyKey(bool& fromCaller);
void InputNumber(int32_t& value);

// The number conversion of InputNumber (and of the drop file's lines):
// blanks, optional sign, decimal digits or "$" and hex digits; anything
// else, an empty text or a value outside 32 bits gives 0.
int32_t ConvertNumber(std::string_view text);
// The same conversion, telling whether the text was a number at all.
bool ParseNumber(std::string_view text, int32_t& value);

// True while the visit's tests (time limit, carrier, inactivity) are made:
// not once a visit was cut short or the program has begun to stop.
bool VisitTestsOn();

// A plain write to the local console only (not through PutChar), with a line
// end; the caller never sees it. Also kept in the BBS log when headless.
void ConsoleLine(const std::string& text);
// A console-only message with "Halting!!!" and a bell after it.
void ConsoleHalting(const std::string& firstLine);

// A pause of the given length; queued output reaches the caller first.
void Pause(int ms);

// Sends everything queued for the caller (a flush point).
void FlushOutput();

// While a lock that another node holds is waited for: a caller who hangs
// up (or a SIGTERM) gives the wait up and ends the visit through the
// carrier-loss exit, before anything the lock guards is changed; the
// sysop's function keys act as in any other wait.
void TestWhileLockBusy();
