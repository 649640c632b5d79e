/*
 * Maps a code character to a PC colour by switch, and a PC colour to its ANSI code by table.
 */
#include "common/colour_codes.h"

namespace {
constexpr int kForeground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 130, 134, 132, 136, 131, 135, 133, 137};
constexpr int kBackground[8] = {40, 44, 42, 46, 41, 45, 43, 47};
}  // namespace

int ColourForCode(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  switch (c) {
    case '0': return 10;
    case '!': return 11;
    case '@': return 12;
    case '#': return 13;
    case '$': return 14;
    case '%': return 15;
    default: return -1;
  }
}

// The mask keeps any int inside the table: -1 from ColourForCode reads entry 15, which is 137.
int AnsiForeground(int colour) { return kForeground[colour & 15]; }
int AnsiBackground(int colour) { return kBackground[colour & 7]; }
