/*
 * Checks the console renderer by playing its output into a libvterm terminal and comparing the
 * result with the Screen it was made from. RenderScreenChanges compares a Screen with a
 * ConsoleShadow, which remembers what was sent before, and returns only the bytes needed to catch
 * up. A shadow and its terminal therefore belong together: output that is rendered but never fed
 * leaves the two apart. Bells and colour sequences are compared as plain bytes, without a
 * terminal.
 */
#include "platform/linux_console.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

#include "common/cp437.h"

namespace {

// A terminal as the sysop's: UTF-8, 16 colours.
class Terminal {
 public:
  // UTF-8 has to be on before anything is fed, or a glyph of several bytes would be read as
  // several characters.
  Terminal() {
    vt_ = vterm_new(kScreenRows, kScreenColumns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  // The screen belongs to the terminal and is freed with it.
  ~Terminal() { vterm_free(vt_); }
  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // Differences from the screen buffer: glyphs, colours, cursor.
  std::string Compare(const Screen& s) const {
    // The two numberings swap red and blue: ANSI 1 is red, which the PC numbers 4, and ANSI 3,
    // yellow, is the PC's 6.
    static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::string diff;
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        VTermScreenCell cell;
        // libvterm counts rows and columns from 0, while Screen counts from 1 and takes the column
        // first.
        vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
        const Cell& want = s.At(c, r);
        char32_t ch = cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
        // The low three bits are translated and the bright bit is kept: ANSI 12 gives 1 + 8 = 9,
        // light blue. A colour that is not indexed becomes -1, which matches no cell.
        int fg = VTERM_COLOR_IS_INDEXED(&cell.fg) ? kAnsiToPc[cell.fg.indexed.idx & 7] + (cell.fg.indexed.idx & 8) : -1;
        int bg = VTERM_COLOR_IS_INDEXED(&cell.bg) ? kAnsiToPc[cell.bg.indexed.idx & 7] : -1;
        if (ch != kCp437ToUnicode[want.ch] || fg != want.fg || bg != want.bg) {
          diff += "(" + std::to_string(c) + "," + std::to_string(r) + ") ch " + std::to_string(ch) + " fg " +
                  std::to_string(fg) + " bg " + std::to_string(bg) + " want ch " + std::to_string(want.ch) + " fg " +
                  std::to_string(want.fg) + " bg " + std::to_string(want.bg) + "\n";
          // Keeps the message short when the whole screen is wrong; the cursor is then not
          // compared.
          if (diff.size() > 1500) return diff;
        }
      }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    // A column past the edge is allowed in a Screen; the terminal's cursor stays at the last one,
    // so 81 is compared as 80.
    int column = s.column > kScreenColumns ? kScreenColumns : s.column;
    if (pos.row != s.row - 1 || pos.col != column - 1)
      diff += "cursor at " + std::to_string(pos.col + 1) + "," + std::to_string(pos.row) + "\n";
    return diff;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// Every glyph in every colour pair somewhere on the screen.
Screen Colourful() {
  Screen s;
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenColumns; ++c)
      s.cells[r - 1][c - 1] = Cell{static_cast<uint8_t>((r * kScreenColumns + c) & 0xFF),
                                   static_cast<uint8_t>((r + c) % 16), static_cast<uint8_t>(r % 8)};
  s.column = 17;
  s.row = 9;
  return s;
}

TEST(ConsoleRender, FirstPictureShowsEveryCellInItsColours) {
  Screen s = Colourful();
  ConsoleShadow shadow;
  Terminal t;
  t.Feed(RenderScreenChanges(s, shadow));
  EXPECT_EQ(t.Compare(s), "");
}

TEST(ConsoleRender, LaterPicturesSendOnlyTheChangedCells) {
  Screen s = Colourful();
  ConsoleShadow shadow;
  Terminal t;
  t.Feed(RenderScreenChanges(s, shadow));
  // The first call brought the shadow up to date.
  EXPECT_EQ(RenderScreenChanges(s, shadow), "") << "nothing changed, nothing sent";

  s.cells[4][9] = Cell{'Q', 14, 1};
  s.cells[24][79] = Cell{2, 0, 3};  // the status line's last cell
  s.column = 81;                    // past the edge: shown at the last column
  s.row = 24;
  std::string out = RenderScreenChanges(s, shadow);
  t.Feed(out);
  EXPECT_EQ(t.Compare(s), "");
  EXPECT_LT(out.size(), 80u) << "a repaint instead of two cells";
  EXPECT_NE(out.find("\xe2\x98\xbb"), std::string::npos) << "byte 2 as the black smiling face";

  s.column = 3;  // a cursor move alone is sent too
  out = RenderScreenChanges(s, shadow);
  t.Feed(out);
  // The row is still 24 from the step before, and no colours are sent with a bare move.
  EXPECT_EQ(out, "\x1b[24;3H");
  EXPECT_EQ(t.Compare(s), "");
}

TEST(ConsoleRender, BellsRingOnceForNewOnes) {
  Screen s;
  ConsoleShadow shadow;
  // Sends the first picture, so that the next output holds nothing but the bell.
  RenderScreenChanges(s, shadow);
  s.bells = 2;
  // Two new bells still give one sound.
  EXPECT_EQ(RenderScreenChanges(s, shadow), "\a");
  EXPECT_EQ(RenderScreenChanges(s, shadow), "");
}

// Foregrounds 0 to 7 use codes from 30 and 8 to 15 codes from 90, backgrounds from 40, each after
// the change to ANSI order: brown 6 becomes 3, hence 33.
TEST(ConsoleRender, PcColoursToSgr) {
  EXPECT_EQ(ConsoleColours(0, 0), "\x1b[30;40m");
  EXPECT_EQ(ConsoleColours(1, 4), "\x1b[34;41m");   // blue on red
  EXPECT_EQ(ConsoleColours(6, 3), "\x1b[33;46m");   // brown on cyan
  EXPECT_EQ(ConsoleColours(9, 7), "\x1b[94;47m");   // light blue
  EXPECT_EQ(ConsoleColours(14, 0), "\x1b[93;40m");  // yellow
  EXPECT_EQ(ConsoleColours(8, 0), "\x1b[90;40m");   // dark grey
}

}  // namespace
