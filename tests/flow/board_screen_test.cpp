// The board and the drawings over it as the caller's terminal shows them
// (libvterm over the caller's bytes), and the local console agreeing.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "game/flow/board.h"
#include "game/flow/drawings.h"
#include "tests/flow/flow_cases.h"

namespace {

// Turns UTF-8 into one code point per element, so that the length of the result counts screen
// cells rather than bytes. The lead byte tells how many continuation bytes follow, and each of
// those adds six bits: "║" is E2 95 91, which gives 2, then 0x95, then 0x2551. Continuation bytes
// are read without a bounds check, so the input must be whole, well-formed UTF-8.
std::u32string Decode(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += cp;
    i += extra + 1;
  }
  return out;
}

// Copies whole strings, which lets a multi-byte glyph such as "█" be repeated; the fill
// constructor of std::string can only repeat a single byte. A count of zero gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The 49 columns of the centre (12 to 60) with text from `column` on.
std::string Centre(int column, const std::string& text = "") {
  // The width is taken from the decoded text, because its byte length would make the right padding
  // too short. Centre(28, "Deedcroft v 1.8") pads 16 columns before, has 15 of text and pads 18
  // after, 49 in all. The text must start at column 12 or later and end by column 60, since a
  // negative padding would turn into a huge string length.
  int before = column - 12;
  int after = 49 - before - static_cast<int>(Decode(text).size());
  return std::string(before, ' ') + text + std::string(after, ' ');
}

// Seven cells of 9 columns and eight bars make the 71 columns of a full row, so a cell text must
// be exactly 9 columns wide.
std::string Band(const std::vector<std::string>& cells) {
  std::string row = "║";
  for (const auto& c : cells) row += c + "║";
  return row;
}

// A row with only the two outer cells: 9 + 49 + 9 columns and four bars, again 71. The middle
// argument is expected to come from Centre, which pads it to 49.
std::string Side(const std::string& left, const std::string& centre, const std::string& right) {
  return "║" + left + "║" + centre + "║" + right + "║";
}

// These two stand before kBoardRows because its initialiser uses them, and globals of one source
// file are initialised in the order they are defined.
const std::string kBar = Repeat("█", 9);
const std::string kEmpty(9, ' ');

// Columns 1 to 71 of each board row, with 12345 on hand.
const std::vector<std::string> kBoardRows = {
    "╔═════════╦═════════╦═════════╦═════════╦═════════╦═════════╦═════════╗",
    Band({kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}),
    Band({"Collect  ", " Baraks  ", " Luxury  ", " Castle  ", " LORDs   ", " Forest  ", " ┌┬┬┬┬┐  "}),
    Band({"GO≥≥≥≥≥≥ ", "Outhouse ", "  TAX    ", " Stables ", " Keep    ", "  Cave   ", " ││││││  "}),
    Band({" 10,000  ", kBar, "  10%    ", kBar, kBar, kBar, " └┴┴┴┴┘  "}),
    "╠═════════╬═════════╩═════════╩═════════╩═════════╩═════════╬═════════╣",
    Side(kBar, Centre(28, "Deedcroft v 1.8"), kEmpty),
    Side("   The   ", Centre(51, "██████"), " Mystic  "),
    Side("   INN   ", Centre(51, "██████"), " Circle  "),
    Side(kEmpty, Centre(51, "▀▀▀▀▀▀"), kBar),
    "╠═════════╣" + Centre(41, Repeat("▄", 17)) + "╠═════════╣",
    Side(kBar, Centre(41, "█COMMUNITY███████"), kEmpty),
    Side(" Violets ", Centre(41, "███CHEST█████████"), " Wishing "),
    Side("  House  ", Centre(41, "█████████████Ç███"), "  Well   "),
    Side(kEmpty, Centre(13, "Money on Hand : $12345"), kBar),
    "╠═════════╬═════════╦═════════╦═════════╦═════════╦═════════╬═════════╣",
    Band({" Go To   ", kBar, kBar, kBar, kEmpty, kBar, " $$$$$$  "}),
    Band({"  The    ", "Sparhawks", " Fairy   ", " County  ", "Community", " Turgons ", " $$$$$$  "}),
    Band({" Dungeon ", "  Store  ", " Glenn   ", " Stables ", "  Chest  ", "  Tavern ", "  BANK   "}),
    Band({kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}),
    "╚═════════╩═════════╩═════════╩═════════╩═════════╩═════════╩═════════╝",
};

// Column and row name the top left character inside the frame. A cell is 9 columns by 4 lines, and
// colour[0] belongs to the line at `row`.
struct CellColour {
  int square, column, row;
  int colour[4];  // per line of the cell
};

// The squares run clockwise: 1 to 6 along the top, 7 and 8 down the right side, 9 to 15 along the
// bottom from right to left, 16 and 17 up the left side, and 18 is GO in the top left corner. GO
// alone changes colour from line to line; its first line is blank, so the first of its four
// colours is not compared.
const CellColour kCellColours[] = {
    {18, 2, 2, {10, 7, 10, 14}}, {1, 12, 2, {12, 12, 12, 12}}, {2, 22, 2, {14, 14, 14, 14}},
    {3, 32, 2, {8, 8, 8, 8}},     {4, 42, 2, {3, 3, 3, 3}},     {5, 52, 2, {10, 10, 10, 10}},
    {6, 62, 2, {7, 7, 7, 7}},     {7, 62, 7, {13, 13, 13, 13}}, {8, 62, 12, {9, 9, 9, 9}},
    {9, 62, 17, {14, 14, 14, 14}}, {10, 52, 17, {12, 12, 12, 12}}, {11, 42, 17, {14, 14, 14, 14}},
    {12, 32, 17, {8, 8, 8, 8}},   {13, 22, 17, {10, 10, 10, 10}}, {14, 12, 17, {3, 3, 3, 3}},
    {15, 2, 17, {4, 4, 4, 4}},    {16, 2, 12, {13, 13, 13, 13}}, {17, 2, 7, {9, 9, 9, 9}},
};

// Holds only the double-line glyphs. The jail cell is drawn with single lines, which therefore
// count as cell content and are checked against the cell's colour, not the frame's.
bool IsFrameGlyph(char32_t c) { return std::u32string(U"╔╗╚╝╦╩╠╣╬═║").find(c) != std::u32string::npos; }

// A drawing over the board, as the caller saw it.
struct Drawn {
  // The order of these members matters: they are initialised as declared, and the run that fills
  // `result` needs the path of `dir`.
  LordDir dir;
  ChildResult result;
  TermScreen term;
  explicit Drawn(const std::function<void()>& body, const std::function<void(FakePlatform&)>& setup = nullptr)
      : result(RunRemote(dir.path(), setup, body)) {
    // The terminal sees the caller's bytes only after the run has ended, so a test examines the
    // final state of the screen and not the steps between.
    term.Feed(result.lineOutput);
  }
};

// A run of characters in one foreground and background colour. Its width is the number of code
// points in the text, so the next segment begins that many columns further on.
struct Segment {
  std::string text;
  int fg, bg;
};

// Checks a row of segments from (column, row) on the terminal and the console.
void ExpectSegments(const Drawn& d, int column, int row, const std::vector<Segment>& segments) {
  // The column is carried on from one segment to the next. From column 3, the segments "║", "███"
  // and "Deedcroft" cover column 3, columns 4 to 6 and columns 7 to 15.
  int c = column;
  for (const Segment& s : segments)
    for (char32_t ch : Decode(s.text)) {
      TermCell t = d.term.At(c, row);
      // Both characters go back to UTF-8 before they are compared, so a failure prints the glyphs
      // themselves instead of code point numbers.
      std::string got;
      AppendUtf8(got, t.ch);
      std::string want;
      AppendUtf8(want, ch);
      EXPECT_EQ(got, want) << "at " << c << "," << row;
      EXPECT_EQ(t.fg, s.fg) << "fg at " << c << "," << row;
      EXPECT_EQ(t.bg, s.bg) << "bg at " << c << "," << row;
      // Only the background is compared with the local console here; the callers follow up with
      // CompareScreens for the agreement of the two screens.
      EXPECT_EQ(d.result.screen.At(c, row).bg, s.bg) << "console bg at " << c << "," << row;
      ++c;
    }
}

}  // namespace

TEST(BoardScreen, EveryCellOfTheBoardHasItsCharacterAndColour) {
  Drawn d([] {
    // The amount has to match the money line spelled out in kBoardRows.
    game.daily.moneyOnHand = 12345;
    DrawBoard();
  });
  ASSERT_TRUE(d.result.returned);
  EXPECT_EQ(Count(d.result.lineOutput, "<More>"), 0);
  EXPECT_EQ(d.result.lineOutput.find('\f'), 0u) << "the board starts with its own clear screen";
  for (int row = 1; row <= 21; ++row) {
    // Reads one column more than the board is wide; the blank added to the expected row makes a
    // character that spills into column 72 fail.
    EXPECT_EQ(d.term.Text(1, row, 72), kBoardRows[row - 1] + " ") << "row " << row;
    for (int col = 1; col <= 71; ++col)
      if (IsFrameGlyph(d.term.At(col, row).ch)) {
        EXPECT_EQ(d.term.At(col, row).fg, 10) << col << "," << row;
      }
  }
  for (const CellColour& cell : kCellColours)
    for (int line = 0; line < 4; ++line)
      for (int col = cell.column; col < cell.column + 9; ++col) {
        TermCell t = d.term.At(col, cell.row + line);
        // A blank shows no foreground colour, so the colour it was written in is left open.
        if (t.ch != U' ') {
          EXPECT_EQ(t.fg, cell.colour[line]) << "square " << cell.square << " at " << col;
        }
      }
  // The centre's die and chest, the version line and the money line.
  for (int row = 8; row <= 10; ++row)
    for (int col = 51; col <= 56; ++col) EXPECT_EQ(d.term.At(col, row).fg, 7);
  // The chest has three colours, and the letter test comes first. In row 12 the "█" at column 41
  // must be 3 and the "C" beside it 1; the clasp, columns 52 to 56 of rows 13 and 14, must be 14.
  // "Ç" lies outside A to Z and so takes the clasp's colour.
  for (int row = 11; row <= 14; ++row)
    for (int col = 41; col <= 57; ++col) {
      TermCell t = d.term.At(col, row);
      bool letter = t.ch >= U'A' && t.ch <= U'Z';
      bool clasp = row >= 13 && col >= 52 && col <= 56;
      EXPECT_EQ(t.fg, letter ? 1 : clasp ? 14 : 3) << col << "," << row;
    }
  EXPECT_EQ(d.term.At(54, 14).ch, U'Ç');
  // The version line changes colour inside the name: "Deed" fills columns 28 to 31, "croft" 32 to
  // 36 and "v 1.8" 38 to 42. The blank at column 37 is not checked. The money line is split the
  // same way into label, dollar sign and digits.
  for (int col = 28; col <= 31; ++col) EXPECT_EQ(d.term.At(col, 7).fg, 9);
  for (int col = 32; col <= 36; ++col) EXPECT_EQ(d.term.At(col, 7).fg, 15);
  for (int col = 38; col <= 42; ++col) EXPECT_EQ(d.term.At(col, 7).fg, 14);
  for (int col = 13; col <= 27; ++col) EXPECT_EQ(d.term.At(col, 15).fg, 15);
  EXPECT_EQ(d.term.At(29, 15).fg, 14);
  for (int col = 30; col <= 34; ++col) EXPECT_EQ(d.term.At(col, 15).fg, 10);
  EXPECT_EQ(CompareScreens(d.term, d.result.screen, 1, 24), "");
}

TEST(BoardScreen, MoneyLineShowsNegativeBalances) {
  Drawn d([] {
    game.daily.moneyOnHand = -250;
    DrawBoard();
  });
  // The minus sign comes after the dollar sign, and the 21 columns read here hold exactly the
  // label and the four characters of the amount.
  EXPECT_EQ(d.term.Text(13, 15, 21), "Money on Hand : $-250");
}

// Draws each card over a fresh board and checks three things: its segments, the colours in force
// afterwards, and where the cursor was left.
TEST(SquareCards, EachSmallCardHasItsSegmentsAndLeavesItsColours) {
  struct Case {
    int square;
    std::vector<Segment> rows[4];
    int afterFg, afterBg;
  };
  // The segments of each row add up to 18 columns, for example 1 + 3 + 9 + 4 + 1 in the second row
  // of the jail. A changed text therefore needs its neighbouring blocks adjusted, or the segments
  // after it are looked for in the wrong columns.
  const Case cases[] = {
      {6,
       {{{Repeat("∞", 18), 0, 7}},
        {{"║", 0, 7}, {"███", 7, 0}, {"Deedcroft", 0, 7}, {"████", 7, 0}, {"║", 0, 7}},
        {{"║", 0, 7}, {"█████", 7, 0}, {"JAIL", 0, 7}, {"███████", 7, 0}, {"║", 0, 7}},
        {{Repeat("∞", 18), 0, 7}}},
       7, 0},
      {11,
       {{{Repeat("█", 18), 3, 0}},
        {{"█", 3, 0}, {"COMMUNITY", 1, 3}, {"████████", 3, 0}},
        {{"██", 3, 0}, {"CHEST", 1, 3}, {"███", 3, 0}, {"███████", 14, 0}, {"█", 3, 0}},
        {{"██████████", 3, 0}, {"╪══════", 14, 6}, {"█", 3, 0}}},
       3, 0},
      {2,
       {{{"████", 5, 0}, {"LUXURY TAX", 14, 5}, {"████", 5, 0}},
        {{"████", 5, 0}, {"Deedcroft", 14, 5}, {"█████", 5, 0}},
        {{"██████", 5, 0}, {"10%", 14, 5}, {"█████████", 5, 0}},
        {{Repeat("█", 18), 5, 0}}},
       5, 0},
      {9,
       {{{Repeat("≈", 18), 0, 2}},
        {{"≡", 0, 2}, {"███", 2, 0}, {"Deedcroft", 0, 2}, {"████", 2, 0}, {"≡", 0, 2}},
        {{"≡", 0, 2}, {"█████", 2, 0}, {"BANK", 0, 2}, {"███████", 2, 0}, {"≡", 0, 2}},
        {{Repeat("≈", 18), 0, 2}}},
       2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("square " + std::to_string(c.square));
    Drawn d([&] {
      DrawBoard();
      game.daily.position = static_cast<int16_t>(c.square);
      DrawSquareCard();
      WriteCodes("x");  // in the colours the card left behind
    });
    for (int r = 0; r < 4; ++r) ExpectSegments(d, 3, 4 + r, c.rows[r]);
    // The card covers columns 3 to 20 of rows 4 to 7, so the "x" lands at column 21 of row 7 only
    // if the cursor was left just behind the end of the last row.
    TermCell after = d.term.At(21, 7);
    EXPECT_EQ(after.ch, U'x');
    EXPECT_EQ(after.fg, c.afterFg);
    EXPECT_EQ(after.bg, c.afterBg);
    EXPECT_EQ(CompareScreens(d.term, d.result.screen, 1, 24), "");
  }
}

TEST(SquareCards, DungeonAndPropertiesDrawNoCard) {
  // Square 15 is the dungeon; 1 and 17 are properties at the two ends of the circuit.
  for (int square : {15, 1, 17}) {
    Drawn d([&] {
      DrawBoard();
      game.daily.position = static_cast<int16_t>(square);
      DrawSquareCard();
    });
    // Rows 4 to 7 are the ones a small card would cover. They must still read as the bare board,
    // and as the money line is not among them, no balance has to be set.
    for (int row = 4; row <= 7; ++row)
      EXPECT_EQ(d.term.Text(1, row, 72), kBoardRows[row - 1] + " ") << "square " << square << " row " << row;
  }
}

TEST(GoCard, RowsColoursAndTheBonus) {
  // This card is larger than the small ones: nine rows of 19 columns, the last column being a
  // right edge in colour 15.
  const std::vector<Segment> rows[9] = {
      {{Repeat("▄", 19), 15, 0}},
      {{Repeat("█", 18), 9, 0}, {"█", 15, 0}},
      {{"█", 9, 0}, {"You Have Passed", 15, 0}, {"██", 9, 0}, {"█", 15, 0}},
      {{"██", 9, 0}, {"GO collect", 15, 0}, {" █████", 9, 0}, {"█", 15, 0}},
      {{"████", 9, 0}, {"$10,000", 14, 0}, {"███████", 9, 0}, {"█", 15, 0}},
      {{"█", 9, 0}, {"Deedcroft IGM", 13, 0}, {"████", 9, 0}, {"█", 15, 0}},
      {{"█", 9, 0}, {"Quillfen", 11, 0}, {"█████████", 9, 0}, {"█", 15, 0}},
      {{"█████", 9, 0}, {"Software", 11, 0}, {"█████", 9, 0}, {"█", 15, 0}},
      {{Repeat("▀", 18), 1, 0}, {"▀", 15, 0}},
  };
  struct Case {
    int32_t before;
    int64_t after;
    bool throughSquareCard;
  };
  // The third case adds 10000 to 2147483642; the sum 2147493642 does not fit in 32 bits and comes
  // out as -2147473654, which is INT32_MIN + 9994.
  const Case cases[] = {
      {5000, 15000, false},
      {-20000, -10000, false},
      {INT32_MAX - 5, int64_t{INT32_MIN} + 9994, false},  // 32-bit arithmetic wraps
      {0, 10000, true},                                   // stopping on GO pays the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before));
    Drawn d(
        [&] {
          DrawBoard();
          game.daily.moneyOnHand = c.before;
          game.daily.position = 18;
          if (c.throughSquareCard) {
            DrawSquareCard();
          } else {
            // The direct call gets the cursor placed on the card's top left corner first. The
            // route through DrawSquareCard gets no such help, yet its card must appear in the same
            // place.
            MoveCursor(3, 4);
            DrawGoCard();
          }
        },
        [](FakePlatform& f) { f.onExit = [](std::string& extra) { extra = std::to_string(game.daily.moneyOnHand); }; });
    // The balance changes inside the child run, so the exit hook hands it back as text.
    EXPECT_EQ(d.result.extra, std::to_string(c.after));
    for (int r = 0; r < 9; ++r) ExpectSegments(d, 3, 4 + r, rows[r]);
    EXPECT_EQ(CompareScreens(d.term, d.result.screen, 1, 24), "");
  }
}

TEST(DiceFace, PipsOfEachFaceOnTheDieAtRest) {
  // Column and row of the pips, indexed by the value minus one. The die covers columns 51 to 57
  // and rows 8 to 10, which puts the single pip of a one at its middle, 54,9.
  const std::vector<std::pair<int, int>> pips[6] = {
      {{54, 9}},
      {{52, 8}, {56, 10}},
      {{52, 8}, {54, 9}, {56, 10}},
      {{52, 8}, {56, 8}, {52, 10}, {56, 10}},
      {{52, 8}, {56, 8}, {54, 9}, {52, 10}, {56, 10}},
      {{52, 8}, {52, 9}, {52, 10}, {56, 8}, {56, 9}, {56, 10}},
  };
  for (int dice = 1; dice <= 6; ++dice) {
    SCOPED_TRACE("dice " + std::to_string(dice));
    Drawn d([&] {
      DrawBoard();
      game.dice = static_cast<int16_t>(dice);
      AnimateThrow();
      DrawDiceFace();
    });
    for (int row = 8; row <= 10; ++row)
      for (int col = 51; col <= 57; ++col) {
        bool pip = false;
        for (auto [pc, pr] : pips[dice - 1]) pip = pip || (pc == col && pr == row);
        TermCell t = d.term.At(col, row);
        // A pip is a "*" of colour 1 on background 7, the colour of the blocks around it, so the
        // face stays one solid area. With a background of 0 each pip would sit in a black hole.
        EXPECT_EQ(t.ch, pip ? U'*' : U'█') << col << "," << row;
        EXPECT_EQ(t.fg, pip ? 1 : 7) << col << "," << row;
        EXPECT_EQ(t.bg, pip ? 7 : 0) << col << "," << row;
      }
    // The throw and the face together pause exactly twice, for 100 each.
    EXPECT_EQ(d.result.sleeps, (std::vector<uint64_t>{100, 100}));
    EXPECT_EQ(CompareScreens(d.term, d.result.screen, 1, 24), "");
  }
}

TEST(ThrowAnimation, FramesLeaveTheTippedCupAndBlackenTheFlight) {
  Drawn d([] {
    DrawBoard();
    DrawDiceCup();
    // The value is set but DrawDiceFace is not called, so the die at rest must still be a plain
    // block without pips.
    game.dice = 3;
    AnimateThrow();
  });
  // The tipped cup stays; the upright cup's other cells, the die in flight
  // and the turning die are written again in black.
  EXPECT_EQ(d.term.Text(18, 10, 8), "▄██████▀");
  EXPECT_EQ(d.term.At(22, 8).fg, 9);
  EXPECT_EQ(d.term.At(21, 12).ch, U'▀');
  // Blackening leaves the glyph in its cell and changes only the colour. That is why the character
  // is still expected here while its foreground must be 0; a test of the text alone could not tell
  // a visible frame from a blackened one.
  EXPECT_EQ(d.term.At(19, 8).ch, U'▒');
  EXPECT_EQ(d.term.At(19, 8).fg, 0);
  EXPECT_EQ(d.term.Text(31, 10, 6), "▀▀▀▀▀▀");
  EXPECT_EQ(d.term.At(33, 9).fg, 0);
  EXPECT_EQ(d.term.Text(41, 9, 7), "▀█████▀");
  EXPECT_EQ(d.term.At(41, 9).fg, 0);
  EXPECT_EQ(d.term.Text(51, 9, 7), "███████");
  EXPECT_EQ(CompareScreens(d.term, d.result.screen, 1, 24), "");
}

TEST(Token, EachSquareHasItsPlaceAndANonBlackColour) {
  // Indexed by position. Entries 0 and 18 are the same spot, since both mean GO; the checks below
  // use 1 to 18.
  const std::pair<int, int> places[19] = {
      {5, 2},   {16, 2},  {26, 2},  {36, 2},  {46, 2},  {56, 2},  {65, 2},  {65, 7},  {65, 12}, {65, 20},
      {55, 20}, {46, 20}, {36, 20}, {26, 20}, {16, 20}, {6, 20},  {6, 15},  {6, 10},  {5, 2},
  };
  Drawn d(
      [] {
        DrawBoard();
        DrawDiceCup();
        // Nothing is erased between the draws, so one run leaves all eighteen tokens on the board
        // to be checked together.
        for (int p = 1; p <= 18; ++p) {
          game.daily.position = static_cast<int16_t>(p);
          DrawToken();
        }
        for (int p : {0, 19, 23}) {  // standing on GO, or past it: no token, no draw
          game.daily.position = static_cast<int16_t>(p);
          DrawToken();
        }
      },
      [](FakePlatform& f) {
        // One number for each of the eighteen tokens, and one more that must be left over. If a
        // position outside 1 to 18 took a draw, the count reported at the end would fall below 1.
        for (uint32_t i = 0; i < 18; ++i) f.draws.push_back(i + 13);
        f.draws.push_back(777);
        f.onExit = [](std::string& extra) { extra = std::to_string(Fake().draws.size()); };
      });
  EXPECT_EQ(d.result.extra, "1");
  for (int p = 1; p <= 18; ++p) {
    TermCell t = d.term.At(places[p].first, places[p].second);
    EXPECT_EQ(t.ch, U'☻') << "square " << p;
    // The colour is the drawn number modulo 15, plus 1, so it ranges from 1 to 15 and is never
    // black. Square 1 draws 13 and gets 14; square 3 draws 15 and gets 1.
    EXPECT_EQ(t.fg, static_cast<int>((p - 1 + 13) % 15) + 1) << "square " << p;
    EXPECT_EQ(t.bg, 0);
  }
  EXPECT_EQ(d.term.Text(19, 8, 6), "▒▓██▓▒");  // the cup, for the record
  for (int row = 8; row <= 11; ++row) EXPECT_EQ(d.term.At(20, row).fg, 9);
  EXPECT_EQ(CompareScreens(d.term, d.result.screen, 1, 24), "");
}

TEST(Token, EraseBlanksThePlaceAndPositionZeroIsGo) {
  Drawn d([] {
    DrawBoard();
    // Two of these tokens are erased below. The one on square 12 stays, to show that erasing
    // touches only the place of the current position.
    for (int p : {18, 7, 12}) {
      game.daily.position = static_cast<int16_t>(p);
      DrawToken();
    }
    game.daily.position = 0;  // on GO before a throw: GO's place
    EraseToken();
    game.daily.position = 7;
    EraseToken();
    game.daily.position = 21;  // past GO: nothing written
    EraseToken();
  });
  EXPECT_EQ(d.term.At(5, 2).ch, U' ');
  EXPECT_EQ(d.term.At(65, 7).ch, U' ');
  EXPECT_EQ(d.term.At(36, 20).ch, U'☻');
  EXPECT_EQ(CompareScreens(d.term, d.result.screen, 1, 24), "");
}

TEST(ThrowDice, OnlyTOrTStartsTheThrowOfTheValueDrawnBefore) {
  struct Case {
    std::string keys;
    bool thrown;
  };
  // The third case has four letters or signs and a carriage return's worth of wrong keys before
  // the "t"; the last has no valid key at all, so the prompt runs out of input.
  const Case cases[] = {{"T", true}, {"t", true}, {"xn \r5t", true}, {"xy\r", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Drawn d(
        [] {
          DrawBoard();
          // Square 5 has its token at 56,2, the cell examined after the throw.
          game.daily.position = 5;
          DrawToken();
          ThrowDice();
        },
        [&](FakePlatform& f) {
          AddKeys(f.lineKeys, c.keys);
          f.draws = {0, 9};  // token colour, then the die: 9 % 6 + 1
          f.onExit = [](std::string& extra) {
            extra = std::to_string(game.dice) + " " + std::to_string(Fake().lineKeys.size());
          };
        });
    EXPECT_EQ(d.term.Text(14, 14, 18), "[T] Throw the Dice");
    EXPECT_EQ(d.term.At(14, 14).fg, 12);
    EXPECT_EQ(d.term.At(15, 14).fg, 13);
    EXPECT_EQ(d.term.At(16, 14).fg, 12);
    EXPECT_EQ(d.term.At(18, 14).fg, 11);
    // The value is settled before any key is taken.
    EXPECT_EQ(d.result.extra, "4 0");
    if (c.thrown) {
      EXPECT_TRUE(d.result.returned);
      EXPECT_EQ(d.term.At(56, 2).ch, U' ') << "token blanked before the move";
      // The value 4 has pips in the corners and none in the middle, so a filled corner together
      // with a plain 54,9 tells it from a five.
      EXPECT_EQ(d.term.At(52, 8).ch, U'*');
      EXPECT_EQ(d.term.At(56, 10).ch, U'*');
      EXPECT_EQ(d.term.At(54, 9).ch, U'█');
      EXPECT_EQ(d.result.sleeps, (std::vector<uint64_t>{100, 100}));
      EXPECT_EQ(CompareScreens(d.term, d.result.screen, 1, 24), "");
    } else {
      EXPECT_FALSE(d.result.returned) << "the prompt waits until the caller hangs up";
      EXPECT_EQ(d.term.At(56, 2).ch, U'☻');
      // Without a throw the die keeps the solid block that the board drew.
      EXPECT_EQ(d.term.At(52, 8).ch, U'█');
    }
  }
}
