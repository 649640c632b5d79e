// CP437 texts of one fixed room, so that the lines of a picture or the
// segments of a card can sit in one table of one type.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/cp437.h"

template <std::size_t Room>
struct ArtText {
  char data[Room]{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {data, size}; }
  constexpr operator std::string_view() const { return view(); }
};

// A UTF-8 literal turned into CP437 at compile time; a text longer than the
// room does not compile.
template <std::size_t Room = 128, std::size_t N>
consteval ArtText<Room> Art(const char (&utf8)[N]) {
  auto text = Cp437(utf8);
  ArtText<Room> out;
  for (std::size_t i = 0; i < text.size; ++i) out.data[i] = text.data[i];
  out.size = text.size;
  return out;
}
