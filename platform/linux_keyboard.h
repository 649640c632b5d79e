// The local keyboard on Linux: the sysop's terminal on standard input, its
// escape sequences turned into the PC's extended keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// A lone ESC is the Escape key when nothing follows it within this time.
inline constexpr int kLoneEscapeMs = 50;

// Turns terminal bytes into keys: plain bytes, or kExtendedKey | scan code
// for the function, cursor and editing keys of xterm, VT220 and the Linux
// console. Time is passed in, so that tests can drive it.
struct KeyDecoder {
  void Feed(uint8_t byte, uint64_t nowMs);
  // Next key, or kNoKey; a sequence left unfinished for kLoneEscapeMs gives
  // its bytes as plain keys (so a lone ESC is the key 27).
  int Next(uint64_t nowMs);
  // Milliseconds until an unfinished sequence times out; -1 when none.
  int MsToDeadline(uint64_t nowMs) const;

 private:
  enum State { kPlain, kEscape, kCsi, kSs3, kLinuxF };
  State state = kPlain;
  std::string pending;  // bytes of the unfinished sequence
  uint64_t startedMs = 0;
  std::deque<int> keys;
  void Finish(int scan);
  void GiveUp();
  void Plain(uint8_t byte);
};

// Standard input as the keyboard, when it is a terminal and not the line.
struct LocalKeyboard {
  int fd = -1;
  int savedSlot = -1;
  bool gone = false;  // the terminal went away: not taken again
  KeyDecoder decoder;

  // Takes standard input in raw mode; false when it is no terminal.
  bool Start();
  void Stop();
  bool Active() const { return fd >= 0; }
  int Key(uint64_t nowMs);
};
