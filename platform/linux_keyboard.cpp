#include "platform/linux_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux_tty.h"
#include "platform/platform.h"

namespace {
// PC scan codes of the keys a terminal sends as sequences.
constexpr int kF1 = 59, kUp = 72, kDown = 80, kLeft = 75, kRight = 77, kHome = 71, kEnd = 79, kPgUp = 73,
              kPgDn = 81, kIns = 82, kDel = 83, kF11 = 133, kF12 = 134, kShiftTab = 15;

// Number before '~' in ESC [ n ~ (VT220 and xterm).
int TildeKey(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kF1 + 5 + (n - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return 0;
  }
}

// Final letter of ESC [ x or ESC O x.
int LetterKey(char c) {
  switch (c) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF1 + 1;
    case 'R': return kF1 + 2;
    case 'S': return kF1 + 3;
    case 'Z': return kShiftTab;
    default: return 0;
  }
}
}  // namespace

void KeyDecoder::Plain(uint8_t byte) {
  // Terminals send DEL for the Backspace key; the PC keyboard gives 8.
  keys.push_back(byte == 127 ? 8 : byte);
}

void KeyDecoder::Finish(int scan) {
  // A sequence this keyboard has no key for is dropped whole.
  if (scan) keys.push_back(kExtendedKey | scan);
  state = kPlain;
  pending.clear();
}

void KeyDecoder::GiveUp() {
  for (char c : pending) Plain(static_cast<uint8_t>(c));
  state = kPlain;
  pending.clear();
}

void KeyDecoder::Feed(uint8_t byte, uint64_t nowMs) {
  if (state != kPlain && nowMs - startedMs >= static_cast<uint64_t>(kLoneEscapeMs)) GiveUp();
  switch (state) {
    case kPlain:
      if (byte == 27) {
        state = kEscape;
        pending.assign(1, '\x1b');
        startedMs = nowMs;
      } else {
        Plain(byte);
      }
      return;
    case kEscape:
      if (byte == '[') {
        state = kCsi;
        pending += '[';
      } else if (byte == 'O') {
        state = kSs3;
        pending += 'O';
      } else {
        // ESC then a key (Alt+key, or Escape typed twice): both are keys.
        GiveUp();
        Feed(byte, nowMs);
      }
      return;
    case kCsi:
      if (pending == "\x1b[" && byte == '[') {
        state = kLinuxF;
        pending += '[';
        return;
      }
      if ((byte >= '0' && byte <= '9') || byte == ';') {
        if (pending.size() < 16) pending += static_cast<char>(byte);
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        int n = std::atoi(pending.c_str() + 2);
        Finish(byte == '~' ? TildeKey(n) : LetterKey(static_cast<char>(byte)));
        return;
      }
      GiveUp();
      Feed(byte, nowMs);
      return;
    case kSs3:
      if ((byte >= '0' && byte <= '9') || byte == ';') {  // modifiers of xterm's SS3 keys
        if (pending.size() < 16) pending += static_cast<char>(byte);
        return;
      }
      Finish(LetterKey(static_cast<char>(byte)));
      return;
    case kLinuxF:
      Finish(byte >= 'A' && byte <= 'E' ? kF1 + (byte - 'A') : 0);
      return;
  }
}

int KeyDecoder::Next(uint64_t nowMs) {
  if (keys.empty() && state != kPlain && nowMs - startedMs >= static_cast<uint64_t>(kLoneEscapeMs)) GiveUp();
  if (keys.empty()) return kNoKey;
  int k = keys.front();
  keys.pop_front();
  return k;
}

int KeyDecoder::MsToDeadline(uint64_t nowMs) const {
  if (state == kPlain) return -1;
  uint64_t end = startedMs + kLoneEscapeMs;
  return nowMs >= end ? 0 : static_cast<int>(end - nowMs);
}

bool LocalKeyboard::Start() {
  if (Active()) return true;
  if (gone || !::isatty(STDIN_FILENO)) return false;
  savedSlot = SaveFdState(STDIN_FILENO);
  if (savedSlot < 0) return false;
  SetRawModes(STDIN_FILENO);
  fd = STDIN_FILENO;
  return true;
}

void LocalKeyboard::Stop() {
  if (!Active()) return;
  RestoreFdState(savedSlot);
  savedSlot = -1;
  fd = -1;
}

int LocalKeyboard::Key(uint64_t nowMs) {
  if (Active()) {
    // The modes give reads of at least one byte; poll first so as never to block.
    uint8_t buf[64];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        // The sysop's terminal is gone; the keyboard with it.
        Stop();
        gone = true;
        break;
      }
      for (ssize_t i = 0; i < r; ++i) decoder.Feed(buf[i], nowMs);
      if (r < static_cast<ssize_t>(sizeof buf)) break;
    }
  }
  return decoder.Next(nowMs);
}
