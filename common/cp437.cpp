/*
 * Converts CP437 bytes to UTF-8 through kCp437ToUnicode and AppendUtf8; the stream form keeps some
 * control bytes working instead of mapping them.
 */
#include "common/cp437.h"

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Top five bits, then the low six: U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendCp437AsUtf8(std::string& out, unsigned char ch) { AppendUtf8(out, kCp437ToUnicode[ch]); }

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (char c : cp437) AppendCp437AsUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string Cp437StreamToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (char c : cp437) {
    auto ch = static_cast<unsigned char>(c);
    // A form feed becomes the ANSI clear screen plus cursor home.
    if (ch == 12) {
      out += "\x1b[2J\x1b[H";
    } else if (ch == 7 || ch == 8 || ch == 9 || ch == 10 || ch == 13 || ch == 27) {
      // Bell, backspace, tab, line feed, return and ESC pass unmapped, so that cursor moves and
      // escape sequences still work.
      out += static_cast<char>(ch);
    } else {
      AppendCp437AsUtf8(out, ch);
    }
  }
  return out;
}
