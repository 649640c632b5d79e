/*
 * Turns a byte stream into coloured cells, keeping cursor, colours and scroll window between
 * calls. Feed is a three-state machine: plain bytes act or become glyphs at once, while an escape
 * sequence gathers its parameters in escParams until a final byte hands them to Csi, which passes
 * colour changes on to Sgr. Sequences may therefore be split across calls at any byte. PutPlain
 * and PutGlyph bypass that state but share the cursor and colours. Changes to the cells set
 * `dirty`; moving the cursor alone does not.
 */
#include "platform/screen.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {
// ANSI colour index (30..37 order) to PC colour.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Splits at semicolons, with -1 for an empty field: "5;;7" gives 5, -1, 7, and an empty string
// gives a single -1. Other characters, such as '?', are skipped.
std::vector<int> ParseParams(const std::string& s) {
  std::vector<int> out;
  int v = -1;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v) * 10 + (c - '0');
      // Capping at every digit keeps the next multiplication by ten far from int overflow, however
      // many digits come.
      if (v > 9999) v = 9999;
    } else if (c == ';') {
      out.push_back(v);
      v = -1;
    }
  }
  out.push_back(v);
  return out;
}
}  // namespace

void Screen::SetColours(int f, int b) {
  fg = static_cast<uint8_t>(f & 15);
  bg = static_cast<uint8_t>(b & 7);
  // Splits the colour the way Sgr keeps it, so later sequences build on it: 12 becomes base 4 plus
  // bold, and a following SGR 22 leaves 4.
  baseFg = static_cast<uint8_t>(fg & 7);
  bold = fg >= 8;
}

void Screen::SetForeground(int f) { SetColours(f, bg); }
void Screen::SetBackground(int b) { SetColours(fg, b); }

void Screen::ClearWindow() {
  for (int r = windowTop; r <= windowBottom; ++r)
    for (auto& c : cells[r - 1]) c = Cell{' ', fg, bg};
  column = 1;
  row = windowTop;
  dirty = true;
}

void Screen::ClearToEol() {
  for (int c = column; c <= kScreenColumns; ++c) cells[row - 1][c - 1] = Cell{' ', fg, bg};
  dirty = true;
}

void Screen::ClearLineStart() {
  // The column may be 81 while a wrap is pending, one past the row's last cell.
  int last = column > kScreenColumns ? kScreenColumns : column;
  for (int c = 1; c <= last; ++c) cells[row - 1][c - 1] = Cell{' ', fg, bg};
  dirty = true;
}

void Screen::MoveTo(int c, int r) {
  if (c < 1 || c > kScreenColumns || r < windowTop || r > windowBottom) return;
  column = c;
  row = r;
}

void Screen::ScrollUp() {
  for (int r = windowTop; r < windowBottom; ++r)
    for (int c = 0; c < kScreenColumns; ++c) cells[r - 1][c] = cells[r][c];
  for (auto& c : cells[windowBottom - 1]) c = Cell{' ', fg, bg};
  dirty = true;
}

void Screen::LineFeed() {
  if (row >= windowBottom) {
    // A cursor below the window (moved there by a door operation) comes back inside.
    row = windowBottom;
    ScrollUp();
  } else {
    ++row;
  }
}

void Screen::PutGlyph(uint8_t ch) {
  // The wrap is put off until the next glyph: writing in column 80 leaves the column at 81, so
  // filling the last cell of the window does not scroll it yet.
  if (column > kScreenColumns) {
    column = 1;
    LineFeed();
  }
  cells[row - 1][column - 1] = Cell{ch, fg, bg};
  ++column;
  dirty = true;
}

void Screen::PutPlain(uint8_t ch) {
  if (ch == '\r') {
    column = 1;
  } else if (ch == '\n') {
    LineFeed();
  } else if (ch == 7) {
    ++bells;
  } else {
    PutGlyph(ch);
  }
}

void Screen::Feed(uint8_t ch) {
  if (escState == 1) {
    if (ch == '[') {
      escState = 2;
      escParams.clear();
      return;
    }
    if (ch == 27) return;  // a second ESC starts the sequence afresh
    escState = 0;  // ESC followed by anything else: both dropped
    return;
  }
  if (escState == 2) {
    if (ch == 27) {  // an unfinished sequence gives way to a new one
      escState = 1;
      return;
    }
    if ((ch >= '0' && ch <= '9') || ch == ';' || ch == '?' || ch == '=') {
      // Parameters past 64 characters are dropped, but the sequence is still consumed up to its
      // final byte.
      if (escParams.size() < 64) escParams += static_cast<char>(ch);
      return;
    }
    escState = 0;
    Csi(static_cast<char>(ch));
    return;
  }
  switch (ch) {
    case 27: escState = 1; return;
    case '\r': column = 1; return;
    case '\n': LineFeed(); return;
    case 8:
      if (column > 1) --column;
      return;
    case 7: ++bells; return;
    case 9: {
      // Stops lie at columns 9, 17, 25 and so on: from column 9, 8 / 8 + 1 = 2 gives 17. From
      // column 80 the result is 81, which is held at 80 so that a tab never wraps.
      int next = ((column - 1) / 8 + 1) * 8 + 1;
      column = next > kScreenColumns ? kScreenColumns : next;
      return;
    }
    case 12: ClearWindow(); return;
    default: PutGlyph(ch); return;
  }
}

void Screen::Csi(char final) {
  std::vector<int> p = ParseParams(escParams);
  // A missing or empty parameter takes the default; an explicit 0 is kept, so each case has to
  // deal with it.
  auto arg = [&](std::size_t i, int dflt) { return i < p.size() && p[i] >= 0 ? p[i] : dflt; };
  switch (final) {
    case 'H':
    case 'f':
      // Positions outside the window are pulled to its edge here, whereas MoveTo ignores them.
      row = Clamp(arg(0, 1), windowTop, windowBottom);
      column = Clamp(arg(1, 1), 1, kScreenColumns);
      break;
    // The max makes an explicit 0 move one row, like a missing count.
    case 'A': row = Clamp(row - std::max(1, arg(0, 1)), windowTop, windowBottom); break;
    case 'B': row = Clamp(row + std::max(1, arg(0, 1)), windowTop, windowBottom); break;
    case 'C': column = Clamp(column + std::max(1, arg(0, 1)), 1, kScreenColumns); break;
    case 'D': column = Clamp(column - std::max(1, arg(0, 1)), 1, kScreenColumns); break;
    case 's': savedColumn = column; savedRow = row; break;
    case 'u': column = savedColumn; row = Clamp(savedRow, windowTop, windowBottom); break;
    case 'J':
      if (arg(0, 0) == 2) {
        ClearWindow();
      } else if (arg(0, 0) == 1) {
        // From the top of the window to the cursor, the cursor's cell included.
        for (int r = windowTop; r < row; ++r)
          for (auto& c : cells[r - 1]) c = Cell{' ', fg, bg};
        ClearLineStart();
      } else {
        ClearToEol();
        for (int r = row + 1; r <= windowBottom; ++r)
          for (auto& c : cells[r - 1]) c = Cell{' ', fg, bg};
      }
      dirty = true;
      break;
    case 'K':
      if (arg(0, 0) == 1) {
        ClearLineStart();
      } else if (arg(0, 0) == 2) {
        for (auto& c : cells[row - 1]) c = Cell{' ', fg, bg};
        dirty = true;
      } else {
        ClearToEol();
      }
      break;
    case 'm': Sgr(); break;
    default: break;  // other sequences are not drawn
  }
  // Any sequence, even a colour change, ends a pending wrap by bringing column 81 back to 80.
  if (column > kScreenColumns) column = kScreenColumns;
}

void Screen::Sgr() {
  std::vector<int> p = ParseParams(escParams);
  for (int v : p) {
    // An empty parameter (-1) resets like 0, so a bare "ESC[m" restores grey on black.
    if (v <= 0) {
      bold = false;
      baseFg = 7;
      bg = 0;
    } else if (v == 1) {
      bold = true;
    } else if (v == 22) {
      bold = false;
    } else if (v >= 30 && v <= 37) {
      baseFg = kAnsiToPc[v - 30];
    } else if (v >= 40 && v <= 47) {
      bg = kAnsiToPc[v - 40];
    }
  }
  // Combined only after the loop, so the order of bold and colour does not matter: "1;31" and
  // "31;1" both give 4 + 8 = 12.
  fg = static_cast<uint8_t>(baseFg + (bold ? 8 : 0));
}

std::string Screen::RowText(int r) const {
  std::string s;
  for (const auto& c : cells[r - 1]) s += static_cast<char>(c.ch);
  return s;
}
