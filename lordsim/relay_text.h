// What a BBS does to a CP437 door's output for a UTF-8 caller.
#pragma once

#include <string>
#include <string_view>

#include "common/cp437.h"

// Bytes from the door to the caller's terminal. Bell, backspace, tab, line
// feed, carriage return and escape are acted on by the terminal and pass
// unchanged; a form feed clears the screen; every other byte, control bytes
// included, shows as its CP437 glyph. The conversion keeps no state (each
// CP437 byte is one character), so a stream may be cut anywhere.
inline std::string Cp437StreamToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    switch (b) {
      case 7: case 8: case 9: case 10: case 13: case 27:
        out += c;
        break;
      case 12:
        out += "\x1b[2J\x1b[H";
        break;
      default:
        if (b >= 32 && b < 127)
          out += c;
        else
          AppendCp437AsUtf8(out, b);
    }
  }
  return out;
}
