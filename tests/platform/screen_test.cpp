/*
 * Feeds terminal output to a Screen byte by byte and checks the cursor, colours, cells and bell
 * count it ends with. Cursor moves and colours are tables run by parameterised tests, each case on
 * a fresh Screen; erasing, scrolling, wrapping and stray bytes have tests of their own. Positions
 * in column, row and At count from 1 with the column first, while cells counts from 0 with the row
 * first. The last test sends a long pseudo-random stream and checks the limits after every byte.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <random>
#include <cctype>
#include <string>

namespace {

// A test name from a case description.
std::string CaseName(const std::string& text, std::size_t index) {
  // gtest takes only letters, digits and underscores in a test name. The index keeps names apart
  // when two descriptions become the same text: "CR goes to column 1" at index 9 gives
  // "CR_goes_to_column_1_9".
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out + "_" + std::to_string(index);
}

void Feed(Screen& s, const std::string& bytes) {
  // char may be signed, so the cast keeps bytes from 0x80 up in the range 128 to 255.
  for (char c : bytes) s.Feed(static_cast<uint8_t>(c));
}

// Row text with trailing blanks cut.
std::string Row(const Screen& s, int row) {
  std::string t = s.RowText(row);
  // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole text is
  // erased and the result is empty.
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

// The expected column stands before the row, the reverse of the order inside a sequence:
// "\x1b[10;5f" is row 10, column 5, written here as 5, 10.
struct CursorCase {
  const char* name;
  std::string input;
  int column, row;
};

class ScreenCursor : public testing::TestWithParam<CursorCase> {};

TEST_P(ScreenCursor, EndsWhereTheSequenceSays) {
  Screen s;
  Feed(s, GetParam().input);
  EXPECT_EQ(s.column, GetParam().column) << GetParam().name;
  EXPECT_EQ(s.row, GetParam().row) << GetParam().name;
}

// Moves add up from the position set first: from 10;10, up 3 and down 2 give row 9, right 5 and
// left 4 give column 11. Rows stop at 24 because that is where the default window ends, although
// the screen has a row 25.
INSTANTIATE_TEST_SUITE_P(
    Moves, ScreenCursor,
    testing::Values(CursorCase{"position row;column f", "\x1b[10;5f", 5, 10},
                    CursorCase{"position H defaults home", "\x1b[10;5H\x1b[H", 1, 1},
                    CursorCase{"row beyond the window stays in it", "\x1b[99;99H", 80, 24},
                    CursorCase{"row 0 and column 0 mean 1", "\x1b[0;0H", 1, 1},
                    CursorCase{"up, down, right, left", "\x1b[10;10H\x1b[3A\x1b[2B\x1b[5C\x1b[4D", 11, 9},
                    CursorCase{"up past the top stops there", "\x1b[3;1H\x1b[9A", 1, 1},
                    CursorCase{"right past the edge stops there", "\x1b[200C", 80, 1},
                    CursorCase{"missing count is one", "\x1b[5;5H\x1b[A\x1b[C", 6, 4},
                    CursorCase{"save and restore", "\x1b[7;3H\x1b[s\x1b[20;70H\x1b[u", 3, 7},
                    CursorCase{"CR goes to column 1", "abc\r", 1, 1},
                    CursorCase{"LF keeps the column", "abc\n", 4, 2},
                    CursorCase{"BS steps back, not past column 1", "ab\b\b\b", 1, 1},
                    CursorCase{"TAB to the next stop of eight", "ab\t", 9, 1},
                    CursorCase{"TAB at the edge stops at column 80", "\x1b[1;79H\t", 80, 1},
                    CursorCase{"form feed clears and homes", "\x1b[10;10Hx\x0c", 1, 1},
                    CursorCase{"erase 2J homes", "\x1b[10;10H\x1b[2J", 1, 1},
                    CursorCase{"ESC inside a sequence starts a new one", "\x1b[5\x1b[3;4H", 4, 3},
                    CursorCase{"two ESCs then a sequence", "\x1b\x1b[2;2H", 2, 2}),
    [](const testing::TestParamInfo<CursorCase>& i) { return CaseName(i.param.name, i.index); });

TEST(Screen, EraseLineAndScreenParts) {
  Screen s;
  for (int r = 1; r <= 3; ++r) Feed(s, "\x1b[" + std::to_string(r) + ";1H" + std::string(10, 'x'));
  // The cell under the cursor is erased too: from column 5 on, four of the ten letters remain.
  Feed(s, "\x1b[2;5H\x1b[K");
  EXPECT_EQ(Row(s, 2), "xxxx");
  // Erasing to the left also includes the cursor's cell, so columns 1 to 5 turn blank and five
  // letters remain.
  Feed(s, "\x1b[1;5H\x1b[1K");
  EXPECT_EQ(Row(s, 1), "     xxxxx");
  Feed(s, "\x1b[3;1H\x1b[2K");
  EXPECT_EQ(Row(s, 3), "");
  EXPECT_EQ(s.column, 1);  // erasing leaves the cursor alone

  Screen t;
  for (int r = 1; r <= 4; ++r) Feed(t, "\x1b[" + std::to_string(r) + ";1H" + std::string(10, 'y'));
  // Erases from the cursor to the end of the screen: row 2 keeps its first three letters, and the
  // rows below lose everything.
  Feed(t, "\x1b[2;4H\x1b[J");
  EXPECT_EQ(Row(t, 1), "yyyyyyyyyy");
  EXPECT_EQ(Row(t, 2), "yyy");
  EXPECT_EQ(Row(t, 3), "");
  // The opposite direction: everything up to and including column 3 of row 1.
  Feed(t, "\x1b[1;3H\x1b[1J");
  EXPECT_EQ(Row(t, 1), "   yyyyyyy");
}

TEST(Screen, EraseUsesTheCurrentBackground) {
  Screen s;
  Feed(s, "\x1b[44m\x1b[K");
  // Column 80 is checked to show that the colour reaches the edge, not just the cursor's cell.
  EXPECT_EQ(s.At(80, 1).bg, 1);  // ANSI blue is PC colour 1
}

struct SgrCase {
  std::string input;
  int fg, bg;
};

class ScreenSgr : public testing::TestWithParam<SgrCase> {};

TEST_P(ScreenSgr, GivesPcColours) {
  Screen s;
  // Colours apply to what is written next, so a letter is drawn and its cell examined.
  Feed(s, GetParam().input + "x");
  EXPECT_EQ(s.At(1, 1).fg, GetParam().fg) << GetParam().input.substr(1);
  EXPECT_EQ(s.At(1, 1).bg, GetParam().bg) << GetParam().input.substr(1);
}

// ANSI and PC colours number red and blue the other way round: ANSI red 1 is PC 4, ANSI blue 4 is
// PC 1. Bold adds 8 to the foreground, so bold blue is 1 + 8 = 9.
INSTANTIATE_TEST_SUITE_P(Colours, ScreenSgr,
                         testing::Values(SgrCase{"\x1b[0;31m", 4, 0},          // red
                                         SgrCase{"\x1b[1;34m", 9, 0},          // bold blue is light blue
                                         SgrCase{"\x1b[1;37;41m", 15, 4},      // white on red
                                         SgrCase{"\x1b[1;33m\x1b[0;36m", 3, 0},  // 0; drops the bold
                                         SgrCase{"\x1b[1m\x1b[32m", 10, 0},    // bold stays for a later colour
                                         SgrCase{"\x1b[1;34m\x1b[22m", 1, 0},
                                         SgrCase{"\x1b[45m\x1b[1;33m", 14, 5},  // 1; keeps the background
                                         SgrCase{"\x1b[1;31;46m\x1b[m", 7, 0},  // empty means reset
                                         SgrCase{"\x1b[30m", 0, 0}, SgrCase{"\x1b[1;30m", 8, 0}),
                         [](const testing::TestParamInfo<SgrCase>& i) { return CaseName(i.param.input, i.index); });

TEST(Screen, ScrollsInsideTheWindowOnly) {
  Screen s;
  s.windowBottom = 23;
  s.cells[24][0].ch = 'S';  // the status line
  // 24 lines go into a window of 23 rows, and the last has no line end. The window scrolls exactly
  // once: line1 is lost and line24 stands on row 23.
  for (int i = 1; i <= 24; ++i) {
    Feed(s, "line" + std::to_string(i));
    if (i < 24) Feed(s, "\r\n");
  }
  EXPECT_EQ(Row(s, 1), "line2");
  EXPECT_EQ(Row(s, 23), "line24");
  EXPECT_EQ(s.At(1, 25).ch, 'S');
  EXPECT_EQ(s.row, 23);
  Feed(s, "\x0c");  // form feed clears the window, not the status line
  EXPECT_EQ(Row(s, 1), "");
  EXPECT_EQ(s.At(1, 25).ch, 'S');
}

TEST(Screen, WrapsAfterTheLastColumnAndScrollsAtTheBottom) {
  Screen s;
  // Filling the corner must not scroll yet, or a full bottom row would push the top row away too
  // early.
  Feed(s, "\x1b[24;1H" + std::string(80, 'a'));
  EXPECT_EQ(s.row, 24);  // the wrap waits for the next character
  Feed(s, "b");
  // The "b" brings the pending wrap, which scrolls the full row up to 23 and leaves row 24 for the
  // new letter.
  EXPECT_EQ(Row(s, 23), std::string(80, 'a'));
  EXPECT_EQ(Row(s, 24), "b");
}

TEST(Screen, ControlBytesWithoutMeaningAreGlyphs) {
  Screen s;
  Feed(s, std::string("\x02\x01\x03\x1a", 4));
  EXPECT_EQ(Row(s, 1), std::string("\x02\x01\x03\x1a", 4));
  Feed(s, "\a");
  // The bell is counted but draws nothing and does not move the cursor, which stays at column 5
  // after the four glyphs.
  EXPECT_EQ(s.bells, 1);
  EXPECT_EQ(s.column, 5);
  Feed(s, "\x1bZ");  // an ESC that starts nothing known is dropped with its byte
  EXPECT_EQ(Row(s, 1), std::string("\x02\x01\x03\x1a", 4));
}

TEST(Screen, CursorStaysOnTheScreenWhateverComes) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 gen(7);
  // Bytes weighted towards the interpreter's own.
  const std::string alphabet = "\x1b[;0123456789HfABCDsuJKm\r\n\b\t\x0c\x07?=xy ";
  // The first pass uses the default window, the second one that ends at row 23. The generator runs
  // on between them, so the two streams differ.
  for (int window = 0; window < 2; ++window) {
    Screen s;
    if (window) s.windowBottom = 23;
    for (int i = 0; i < 200000; ++i) {
      // One byte in four is arbitrary; the rest come from the alphabet, so that whole sequences
      // turn up often enough to reach the cursor and erase code.
      uint8_t b = gen() % 4 == 0 ? static_cast<uint8_t>(gen()) : static_cast<uint8_t>(alphabet[gen() % alphabet.size()]);
      s.Feed(b);
      ASSERT_GE(s.column, 1);
      ASSERT_LE(s.column, kScreenColumns + 1);  // one past the edge: a wrap is due
      ASSERT_GE(s.row, s.windowTop);
      ASSERT_LE(s.row, s.windowBottom);
      ASSERT_LE(s.fg, 15);
      ASSERT_LE(s.bg, 7);
    }
  }
}

}  // namespace
