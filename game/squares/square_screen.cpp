/*
 * Draws the squares' pictures and coded texts, and measures or cuts text so that it fits its row.
 * DrawArt splits a row into runs of equal colour letters, sets the colours once for each run and
 * sends the glyphs singly. WriteAt and WriteTextsAt place the cursor and leave the codes to
 * WriteCodes. ShownWidth and ShownField share IsCodeChar, so both treat the same backtick pairs as
 * taking no cells.
 */
#include "game/squares/square_screen.h"

#include <cstdint>

#include "common/colour_codes.h"
#include "common/shown_text.h"
#include "door/terminal.h"

namespace {

struct ArtColour {
  int foreground;
  int background;
};

ArtColour ColourOfLetter(char c) {
  if (c >= '0' && c <= '9') return {c - '0', kBlack};
  // Letters carry on from the digits: 'a' is colour 10 and 'f' is 15.
  if (c >= 'a' && c <= 'f') return {10 + (c - 'a'), kBlack};
  switch (c) {
    case 'B': return {kDarkGrey, kBlue};
    case 'P': return {kBlack, kBrown};
    case 'L': return {kBlack, kLightGrey};
    default: return {kLightGrey, kBlack};
  }
}

bool IsCodeChar(char c) { return ColourForCode(c) >= 0 || c == 'B' || c == 'b'; }

}  // namespace

void DrawArt(std::span<const ArtRow> rows) {
  for (const ArtRow& r : rows) {
    std::string_view glyphs = r.glyphs.view();
    std::size_t i = 0;
    bool placed = false;
    while (i < glyphs.size()) {
      char letter = r.colours[i];
      std::size_t end = i;
      while (end < glyphs.size() && r.colours[end] == letter) ++end;
      if (letter == '.') {
        placed = false;
      } else {
        // Runs that touch follow on from the cursor; only the row's start or a gap of '.' cells
        // needs a new move.
        if (!placed) MoveCursor(r.column + static_cast<int>(i), r.row);
        placed = true;
        ArtColour colour = ColourOfLetter(letter);
        SetColors(colour.foreground, colour.background);
        // Glyphs go out one by one so that no byte is read as a colour code.
        for (std::size_t k = i; k < end; ++k) PutChar(static_cast<uint8_t>(glyphs[k]));
      }
      i = end;
    }
  }
  // SetColors leaves lastForeground alone: without this, a text whose first
  // code repeats the colour last set by SetForeground would keep the art's.
  SetColors(kLightGrey, kBlack);
  SetForeground(kLightGrey);
}

void WriteAt(int column, int row, std::string_view text) {
  MoveCursor(column, row);
  WriteCodes(text);
}

void WriteTextsAt(std::span<const TextAt> texts) {
  for (const TextAt& t : texts) WriteAt(t.column, t.row, t.text);
}

int ShownWidth(std::string_view text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (IsCodeChar(next)) {
        ++i;
        continue;
      }
      if (next == '*') {
        // With the loop's own step this passes four characters, the backtick, the star and two
        // more.
        i += 3;
        continue;
      }
    }
    ++width;
  }
  return width;
}

std::string ShownField(std::string_view raw, int room) {
  std::string out;
  int width = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '`' && i + 1 < raw.size()) {
      char next = raw[i + 1];
      if (next == '*') {
        i += 3;
        continue;
      }
      if (IsCodeChar(next)) {
        out += c;
        out += next;
        ++i;
        continue;
      }
    }
    // Tested before a visible character is added, so codes standing right after the last one that
    // fits are still kept.
    if (width >= room) break;
    out += ShownByte(c);
    ++width;
  }
  return out;
}
