#include "common/key_sequence.h"

std::size_t KeySequenceLength(const uint8_t* p, std::size_t n) {
  if (n < 3 || p[0] != 27 || (p[1] != '[' && p[1] != 'O')) return 0;
  if (p[1] == '[' && p[2] == '[') return n >= 4 && p[3] >= 'A' && p[3] <= 'E' ? 4 : 0;
  // What a terminal sends for a key is short; a longer run is typed text.
  constexpr std::size_t kLongest = 16;
  std::size_t i = 2;
  while (i < n && i < kLongest && ((p[i] >= '0' && p[i] <= '9') || p[i] == ';')) ++i;
  if (p[1] == '[') {
    while (i < n && i < kLongest && p[i] >= 0x20 && p[i] <= 0x2F) ++i;
  }
  return i < n && p[i] >= 0x40 && p[i] <= 0x7E ? i + 1 : 0;
}
