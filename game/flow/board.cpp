// The board screen and its loop of passes: throw, move, GO bonus, the
// square's handler and the end of the day.
#include "game/flow/board.h"

#include <array>
#include <cstdint>
#include <string>

#include "common/colour_codes.h"
#include "door/dropfile.h"
#include "door/terminal.h"
#include "game/flow/art_text.h"
#include "game/flow/drawings.h"
#include "game/flow/game_state.h"
#include "game/property/property.h"
#include "game/records/daily_file.h"
#include "game/squares/squares.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace {

constexpr int kBoardRows = 21;
constexpr int kBoardColumns = 71;
constexpr int kLineWidth = kBoardColumns + 1;  // one trailing blank
constexpr int kCellWidth = 9;
constexpr int kFrameColour = kLightGreen;

// One square's cell: its place on the board, its colour and its four lines
// (colour codes allowed; each line is padded to the cell's nine columns).
struct BoardCell {
  int square;
  int column;  // first column of the cell
  int row;     // first row of the cell
  int colour;
  ArtText<40> lines[4];
};

constexpr auto kBar = Art<40>("█████████");
constexpr auto kBlank = Art<40>("");

constexpr BoardCell kCells[] = {
    {18, 2, 2, kLightGreen, {kBlank, Art<40>("`7Collect  "), Art<40>("`0GO≥≥≥≥≥≥ "), Art<40>("`$ 10,000  ")}},
    {1, 12, 2, kLightRed, {kBlank, Art<40>("`@ Baraks  "), Art<40>("`@Outhouse "), kBar}},
    {2, 22, 2, kYellow, {kBlank, Art<40>(" `$Luxury  "), Art<40>(" `$ TAX    "), Art<40>(" `$ 10%    ")}},
    {3, 32, 2, kDarkGrey, {kBlank, Art<40>("`8 Castle  "), Art<40>("`8 Stables "), kBar}},
    {4, 42, 2, kCyan, {kBlank, Art<40>("`3 LORDs   "), Art<40>("`3 Keep    "), kBar}},
    {5, 52, 2, kLightGreen, {kBlank, Art<40>(" Forest  "), Art<40>("  Cave   "), kBar}},
    {6, 62, 2, kLightGrey, {kBlank, Art<40>(" ┌┬┬┬┬┐"), Art<40>(" ││││││"), Art<40>(" └┴┴┴┴┘")}},
    {7, 62, 7, kLightMagenta, {kBlank, Art<40>("`# Mystic "), Art<40>("`# Circle "), kBar}},
    {8, 62, 12, kLightBlue, {kBlank, Art<40>("`9 Wishing "), Art<40>("`9  Well   "), kBar}},
    {9, 62, 17, kYellow, {Art<40>("`$ $$$$$$  "), Art<40>("`$ $$$$$$  "), Art<40>(" `$ BANK   "), kBlank}},
    {10, 52, 17, kLightRed, {kBar, Art<40>("`@ Turgons "), Art<40>("`@  Tavern "), kBlank}},
    {11, 42, 17, kYellow, {kBlank, Art<40>("`$Community"), Art<40>("`$  Chest  "), kBlank}},
    {12, 32, 17, kDarkGrey, {kBar, Art<40>("`8 County  "), Art<40>("`8 Stables "), kBlank}},
    {13, 22, 17, kLightGreen, {kBar, Art<40>(" Fairy   "), Art<40>(" Glenn   "), kBlank}},
    {14, 12, 17, kCyan, {kBar, Art<40>("`3Sparhawks"), Art<40>("`3  Store  "), kBlank}},
    {15, 2, 17, kRed, {Art<40>(" `4Go To   "), Art<40>(" `4 The    "), Art<40>(" `4Dungeon "), kBlank}},
    {16, 2, 12, kLightMagenta, {kBar, Art<40>("`# Violets "), Art<40>("`#  House  "), kBlank}},
    {17, 2, 7, kLightBlue, {kBar, Art<40>("  `9 The   "), Art<40>("  `9 INN   "), kBlank}},
};
static_assert(std::size(kCells) == 18, "one cell per square");

// The pictures in the frameless centre: the grey die and the community chest.
struct CentreText {
  int column;
  int row;
  ArtText<40> text;
};

constexpr CentreText kCentre[] = {
    {51, 8, Art<40>("`7██████")},
    {51, 9, Art<40>("`7██████")},
    {51, 10, Art<40>("`7▀▀▀▀▀▀")},
    {41, 11, Art<40>("`3▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄")},
    {41, 12, Art<40>("`3█`1COMMUNITY`3███████")},
    {41, 13, Art<40>("`3███`1CHEST`3███`$█████`3█")},
    {41, 14, Art<40>("`3███████████`$██Ç██`3█")},
};

struct BoardCanvas {
  uint8_t ch[kBoardRows][kLineWidth];
  uint8_t fg[kBoardRows][kLineWidth];
};

// The double-line frame, from the places of its lines: the bands' rows and
// verticals every ten columns, the side columns' outer and inner verticals,
// and the dividers of row 11.
bool HorizontalAt(int column, int row) {
  if (column < 1 || column > kBoardColumns) return false;
  if (row == 1 || row == 6 || row == 16 || row == 21) return true;
  return row == 11 && (column <= 11 || column >= 61);
}

bool VerticalAt(int column, int row) {
  if (row < 1 || row > kBoardRows || column < 1 || column > kBoardColumns) return false;
  if (row <= 6 || row >= 16) return column % 10 == 1;
  return column == 1 || column == 11 || column == 61 || column == 71;
}

uint8_t FrameChar(int column, int row) {
  bool h = HorizontalAt(column, row);
  bool v = VerticalAt(column, row);
  if (!h && !v) return ' ';
  if (!v) return Cp437("═").data[0];
  if (!h) return Cp437("║").data[0];
  bool up = VerticalAt(column, row - 1), down = VerticalAt(column, row + 1);
  bool left = HorizontalAt(column - 1, row), right = HorizontalAt(column + 1, row);
  static constexpr auto kJoints = Art<40>("╔╗╚╝╦╩╠╣╬");
  int index = 8;
  if (!up && !left) index = 0;
  else if (!up && !right) index = 1;
  else if (!down && !left) index = 2;
  else if (!down && !right) index = 3;
  else if (!up) index = 4;
  else if (!down) index = 5;
  else if (!left) index = 6;
  else if (!right) index = 7;
  return static_cast<uint8_t>(kJoints.data[index]);
}

// Writes colour-coded text into the canvas from (column, row) on; returns
// the number of cells written.
int Paint(BoardCanvas& canvas, int column, int row, int colour, std::string_view text) {
  int written = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`' && i + 1 < text.size() && ColourForCode(text[i + 1]) >= 0) {
      colour = ColourForCode(text[++i]);
      continue;
    }
    canvas.ch[row - 1][column - 1 + written] = static_cast<uint8_t>(text[i]);
    canvas.fg[row - 1][column - 1 + written] = static_cast<uint8_t>(colour);
    ++written;
  }
  return written;
}

char CodeForColour(int colour) {
  static constexpr char kCodes[] = " 1234567890!@#$%";
  return kCodes[colour & 15];
}

std::array<std::string, kBoardRows> BuildBoardLines() {
  BoardCanvas canvas;
  for (int r = 1; r <= kBoardRows; ++r)
    for (int c = 1; c <= kLineWidth; ++c) {
      canvas.ch[r - 1][c - 1] = FrameChar(c, r);
      canvas.fg[r - 1][c - 1] = kFrameColour;
    }
  for (const BoardCell& cell : kCells)
    for (int i = 0; i < 4; ++i) {
      std::string_view line = cell.lines[i];
      int written = Paint(canvas, cell.column, cell.row + i, cell.colour, line);
      for (int c = written; c < kCellWidth; ++c) canvas.ch[cell.row + i - 1][cell.column - 1 + c] = ' ';
    }
  for (const CentreText& t : kCentre) Paint(canvas, t.column, t.row, kFrameColour, t.text);

  std::array<std::string, kBoardRows> lines;
  for (int r = 0; r < kBoardRows; ++r) {
    int current = -1;
    for (int c = 0; c < kLineWidth; ++c) {
      uint8_t ch = canvas.ch[r][c];
      if (ch != ' ' && canvas.fg[r][c] != current) {
        current = canvas.fg[r][c];
        lines[r] += '`';
        lines[r] += CodeForColour(current);
      }
      lines[r] += static_cast<char>(ch);
    }
  }
  return lines;
}

// The square's picture: its card when special, else the title deed of the
// position (past GO only the deed's fixed part).
void ShowSquarePicture(int square) {
  if (IsSpecialSquare(square)) {
    DrawSquareCard();
  } else {
    DrawTitleDeed(game.daily.position);
  }
}

void HandleSquare(int square) {
  if (IsSpecialSquare(square)) {
    DispatchSpecialSquare();
  } else {
    LandOnProperty();
  }
}

}  // namespace

bool IsSpecialSquare(int square) {
  return square == 2 || square == 6 || square == 9 || square == 11 || square == 15 || square == 18;
}

void DrawBoard() {
  static const std::array<std::string, kBoardRows> kLines = BuildBoardLines();
  ClearScreen();
  for (const std::string& line : kLines) WriteCodesLine(line);
  MoveCursor(13, 15);
  WriteCodes("`%Money on Hand :`$ $`0");
  WriteNumber(game.daily.moneyOnHand);
  MoveCursor(28, 7);
  WriteCodes("`9Deed`%croft `$v 1.8");
}

void PlayBoard() {
  // The record is read again once, on the visit's first pass. A pass past
  // GO also leaves no throw counted, so the throw count alone would reload
  // the file over the bonus and the square's outcome when a visit begins on
  // a position past GO (a visit cut off right after such a throw).
  bool firstPass = true;
  for (;;) {
    game.passStart = game.daily.position;
    DrawBoard();
    if (game.rollsTaken == 0 && firstPass) ReloadDailyRecord();
    firstPass = false;
    if (game.daily.position == 18) game.daily.position = 0;

    if (game.passStart > 18) {
      PassGo();
      game.landedSquare = game.passStart;
      ShowSquarePicture(game.landedSquare);
      MoveCursor(14, 14);
      HandleSquare(game.landedSquare);
      continue;  // passing GO costs no throw
    }

    DrawToken();
    ThrowDice();
    MoveToken();
    game.landedSquare = game.daily.position;
    ShowSquarePicture(game.landedSquare);
    MoveCursor(14, 14);
    if (game.daily.position <= 18) HandleSquare(game.landedSquare);
    if (game.rollsTaken > 1) EndOfDay();
    ++game.rollsTaken;
  }
}

void ThrowDice() {
  // The value is settled before the caller's key; the key only starts the show.
  platform->Randomize();
  game.dice = static_cast<int16_t>(platform->Random(6) + 1);
  DrawDiceCup();
  MoveCursor(14, 14);
  SetForeground(15);
  WriteCodes("`@[`#T`@]`! Throw the Dice");
  char key = 0;
  do {
    key = GetKey();
  } while (key != 'T' && key != 't');
  EraseToken();
  AnimateThrow();
  DrawDiceFace();
  SetBackground(0);
}

void MoveToken() {
  game.daily.position = static_cast<int16_t>(game.daily.position + game.dice);
  DrawToken();
}

void PassGo() {
  game.daily.position = static_cast<int16_t>(game.daily.position - 18);
  MoveCursor(3, 4);
  DrawGoCard();
  MoveCursor(14, 14);
  game.passStart = game.daily.position;
  WriteCodes("`!Hit `$ENTER `!for card");
  WaitKey();
}

void DispatchSpecialSquare() {
  WriteCodes("`!Hit `$ENTER `!for card");
  WaitKey();
  switch (game.daily.position) {
    case 6: VisitJail(); break;
    case 9: VisitBank(); break;
    case 2: VisitLuxuryTax(); break;
    case 15: VisitDungeon(); break;
    case 11: VisitCommunityChest(); break;
    default: break;  // GO: the card has paid the bonus
  }
}

void EndOfDay() {
  if (game.daily.position > 18) {
    PassGo();
    ShowSquarePicture(game.daily.position);
    MoveCursor(14, 14);
    HandleSquare(game.daily.position);
  }
  ClearScreen();
  WriteCodesLine("`%" + dropInfo.alias + "`! you have taken all your turns for today");
  WriteCodesLine("Come back tomorrow and try your luck again !!!");
  WriteCodesLine("`0$$$ `2Press a `$KEY`0 $$$");
  WaitKey();
  StopProgram(0);
}
