// Pieces shared by the special squares' screens: block pictures kept as rows
// of glyphs with one colour letter per cell, texts at fixed places, and data
// fields from files (monster names, card lines) made safe to show.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "game/flow/art_text.h"

// One row of a picture: the glyphs from (column, row) and, for each glyph, a
// colour letter: '0'-'9' and 'a'-'f' that PC colour on black; 'B' dark grey
// on blue, 'P' black on brown, 'L' black on light grey; '.' leaves the cell
// as it is.
struct ArtRow {
  int column;
  int row;
  ArtText<64> glyphs;
  std::string_view colours;
};

// A picture whose colour letters do not match its glyphs does not compile.
template <std::size_t N>
consteval bool ArtRowsMatch(const ArtRow (&rows)[N]) {
  for (const ArtRow& r : rows) {
    if (r.glyphs.size != r.colours.size()) return false;
    for (char c : r.colours) {
      bool known = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == 'B' || c == 'P' || c == 'L' || c == '.';
      if (!known) return false;
    }
  }
  return true;
}

// Draws the rows, then returns to light grey on black with the colour of the
// next colour code certain to be sent.
void DrawArt(std::span<const ArtRow> rows);

struct TextAt {
  int column;
  int row;
  std::string_view text;
};
// Each text with WriteCodes at its place.
void WriteTextsAt(std::span<const TextAt> texts);
void WriteAt(int column, int row, std::string_view text);

// Cells that WriteCodes fills with this text (colour codes take none).
int ShownWidth(std::string_view text);

// A field from a data file as it may be shown: control bytes become ".",
// cursor jumps ("`*nn") are dropped and the text is cut to `room` cells, so
// that it cannot move the cursor, clear the screen or run past its row.
std::string ShownField(std::string_view raw, int room);

// The last column a text may fill: writing the 80th leaves terminals
// without a pending wrap on the next row.
inline constexpr int kLastTextColumn = 79;
