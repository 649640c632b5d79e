// LORD's backtick colour codes and the PC text colours, shared by the game
// module and the installer.
#pragma once

#include <cstdint>

// PC text colours.
enum PcColour : uint8_t {
  kBlack = 0, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGrey,
  kDarkGrey, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite
};

// Colour selected by the character after a backtick ("`1".."`9", "`0",
// "`!", "`@", "`#", "`$", "`%"); -1 when the character is no colour code.
int ColourForCode(char codeChar);

// ANSI code for a PC foreground colour: below 100 a plain SGR code, above 100
// bold plus the code that is the value less 100.
int AnsiForeground(int colour);
// ANSI SGR code for a PC background colour 0..7.
int AnsiBackground(int colour);
