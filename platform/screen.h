// The local console's picture: an 80 x 25 buffer of CP437 cells in PC
// colours, drawn by a small ANSI interpreter fed with the caller's character
// stream (or by the door layer's direct local operations).
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

struct Cell {
  uint8_t ch = ' ';
  uint8_t fg = 7;  // PC colour 0..15
  uint8_t bg = 0;  // PC colour 0..7
  bool operator==(const Cell&) const = default;
};

struct Screen {
  Cell cells[kScreenRows][kScreenColumns];
  int column = 1;  // cursor, 1-based
  int row = 1;
  uint8_t fg = 7;
  uint8_t bg = 0;
  int windowTop = 1;  // rows the text scrolls within
  int windowBottom = 24;
  bool dirty = true;  // something changed since the terminal was last updated
  int bells = 0;      // bell bytes seen (the terminal rings them)

  // ANSI interpreter state.
  int escState = 0;  // 0 none, 1 after ESC, 2 inside CSI
  std::string escParams;
  int savedColumn = 1, savedRow = 1;
  bool bold = false;
  uint8_t baseFg = 7;

  // One byte of the caller's character stream through the ANSI interpreter.
  void Feed(uint8_t ch);
  // One byte shown as its glyph at the cursor, whatever it is.
  void PutGlyph(uint8_t ch);
  // Plain console write: CR and LF act, other bytes are glyphs (no ANSI).
  void PutPlain(uint8_t ch);

  void ClearWindow();  // window rows blank in the current colours, cursor home
  void ClearToEol();
  void MoveTo(int column, int row);  // ignored outside the window
  void SetColours(int fg, int bg);
  void SetForeground(int fg);
  void SetBackground(int bg);
  void LineFeed();

  // Row text as CP437 bytes (row 1..25), trailing blanks kept.
  std::string RowText(int row) const;
  const Cell& At(int column, int row) const { return cells[row - 1][column - 1]; }

 private:
  void Csi(char final);
  void ClearLineStart();  // the row from column 1 to the cursor
  void Sgr();
  void ScrollUp();
};
