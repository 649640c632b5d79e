// Text that came from outside (the drop file, a shared data file, LORD's
// player file) as the module shows and stores it: a control byte (0 to 31
// and 127, ESC included) reads as ".", so that a name can neither carry an
// escape sequence to another caller's terminal nor move or clear a screen.
// LORD's backtick colour codes are ordinary characters and keep working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

inline constexpr bool IsControlByte(unsigned char b) { return b < 32 || b == 127; }

inline char ShownByte(char c) { return IsControlByte(static_cast<unsigned char>(c)) ? '.' : c; }

inline std::string ShownText(std::string_view raw) {
  std::string out(raw);
  for (char& c : out) c = ShownByte(c);
  return out;
}

// True when the `size` bytes at `raw` show as `shown` (a text already
// shown): a name stored raw by an older version is still the same name.
// The exact comparison comes first, so that a scan over many records pays
// for the byte-wise one only where the shown text holds a ".".
inline bool ShowsAs(const uint8_t* raw, std::size_t size, std::string_view shown) {
  if (size != shown.size()) return false;
  if (std::memcmp(raw, shown.data(), size) == 0) return true;
  if (shown.find('.') == std::string_view::npos) return false;
  for (std::size_t i = 0; i < size; ++i)
    if (ShownByte(static_cast<char>(raw[i])) != shown[i]) return false;
  return true;
}
