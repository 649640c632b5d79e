// ASCII letters folded to lower case, the way terminal types, drop-file
// words and player names are compared; every other byte stays as it is.
#pragma once

#include <string>
#include <string_view>

inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
