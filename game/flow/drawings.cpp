// Drawings over the board: the token, the dice cup, the flying die, the
// pips and the small cards of the special squares.
#include "game/flow/drawings.h"

#include "common/colour_codes.h"
#include "door/terminal.h"
#include "game/flow/art_text.h"
#include "game/flow/game_state.h"
#include "platform/platform.h"

namespace {

// A screen cell in the column and row order that MoveCursor takes, counted from 1. The token table
// and the pip table both use it.
struct Place {
  int column;
  int row;
};

// Token places by square; position 0 (standing on GO) shares GO's place.
constexpr Place kTokenPlaces[19] = {
    {5, 2},   {16, 2},  {26, 2},  {36, 2},  {46, 2},  {56, 2},  {65, 2},
    {65, 7},  {65, 12}, {65, 20}, {55, 20}, {46, 20}, {36, 20}, {26, 20},
    {16, 20}, {6, 20},  {6, 15},  {6, 10},  {5, 2},
};

// A piece of text and the cell where it starts. It carries no colour, so one table can draw a
// shape and, written again in black, wipe it.
struct Stroke {
  int column;
  int row;
  ArtText<40> text;
};

// Writes the strokes in one colour.
template <std::size_t N>
void DrawStrokes(const Stroke (&strokes)[N], int colour) {
  // Set once for the whole shape, because the strokes hold no colour codes that would change it
  // between two cursor moves.
  SetForeground(colour);
  for (const Stroke& s : strokes) {
    MoveCursor(s.column, s.row);
    WriteCodes(s.text);
  }
}

constexpr Stroke kCup[] = {
    {19, 8, Art<40>("▒▓██▓▒")},
    {19, 9, Art<40>("▒▓██▓▒")},
    {19, 10, Art<40>("▒▓██▓▒")},
    {19, 11, Art<40>("▀▀▀▀▀▀")},
};
// Shares cells with kCup: its row 10 runs from column 18 to 25, over the cup's 19 to 24. The
// upright cup therefore has to be wiped before this is drawn, not after.
constexpr Stroke kCupTipped[] = {
    {22, 8, Art<40>("▄")},
    {20, 9, Art<40>("▄███▄")},
    {18, 10, Art<40>("▄██████▀")},
    {19, 11, Art<40>("▀███▀")},
    {21, 12, Art<40>("▀")},
};
constexpr Stroke kDieInFlight[] = {
    {31, 8, Art<40>("██████")},
    {31, 9, Art<40>("██████")},
    {31, 10, Art<40>("▀▀▀▀▀▀")},
};
constexpr Stroke kDieTurning[] = {
    {44, 7, Art<40>("▄")},
    {42, 8, Art<40>("▄███▄")},
    {41, 9, Art<40>("▀█████▀")},
    {43, 10, Art<40>("▀█▀")},
};
// Covers columns 51 to 57 on rows 8 to 10. The kPips places, columns 52 to 56 on the same rows,
// fall inside it, so moving the die means moving the pips too.
constexpr Stroke kDieAtRest[] = {
    {51, 8, Art<40>("███████")},
    {51, 9, Art<40>("███████")},
    {51, 10, Art<40>("███████")},
};

// Pips of each face; unused places are {0, 0}.
constexpr Place kPips[6][6] = {
    {{54, 9}},
    {{52, 8}, {56, 10}},
    {{52, 8}, {54, 9}, {56, 10}},
    {{52, 8}, {56, 8}, {52, 10}, {56, 10}},
    {{52, 8}, {56, 8}, {54, 9}, {52, 10}, {56, 10}},
    {{52, 8}, {52, 9}, {52, 10}, {56, 8}, {56, 9}, {56, 10}},
};

// A run of text in one colour pair. Runs are written one after another, so a run starts where the
// one before it ended.
struct Segment {
  ArtText<48> text;
  int fg;
  int bg;
};

// One line of a small card. Only the first count segments are drawn; the rest of the five stay
// empty. The widths of the used ones add up to 18 columns: the Deedcroft row of the jail card is 1
// + 3 + 9 + 4 + 1.
struct CardRow {
  Segment segments[5];
  int count;
};

constexpr auto kInfinities = Art<48>("∞∞∞∞∞∞∞∞∞∞∞∞∞∞∞∞∞∞");
constexpr auto kWaves = Art<48>("≈≈≈≈≈≈≈≈≈≈≈≈≈≈≈≈≈≈");
constexpr auto kBlocks18 = Art<48>("██████████████████");

constexpr CardRow kJailCard[4] = {
    {{{kInfinities, kBlack, kLightGrey}}, 1},
    {{{Art<48>("║"), kBlack, kLightGrey},
      {Art<48>("███"), kLightGrey, kBlack},
      {Art<48>("Deedcroft"), kBlack, kLightGrey},
      {Art<48>("████"), kLightGrey, kBlack},
      {Art<48>("║"), kBlack, kLightGrey}},
     5},
    {{{Art<48>("║"), kBlack, kLightGrey},
      {Art<48>("█████"), kLightGrey, kBlack},
      {Art<48>("JAIL"), kBlack, kLightGrey},
      {Art<48>("███████"), kLightGrey, kBlack},
      {Art<48>("║"), kBlack, kLightGrey}},
     5},
    {{{kInfinities, kBlack, kLightGrey}}, 1},
};

constexpr CardRow kChestCard[4] = {
    {{{kBlocks18, kCyan, kBlack}}, 1},
    {{{Art<48>("█"), kCyan, kBlack}, {Art<48>("COMMUNITY"), kBlue, kCyan}, {Art<48>("████████"), kCyan, kBlack}}, 3},
    {{{Art<48>("██"), kCyan, kBlack},
      {Art<48>("CHEST"), kBlue, kCyan},
      {Art<48>("███"), kCyan, kBlack},
      {Art<48>("███████"), kYellow, kBlack},
      {Art<48>("█"), kCyan, kBlack}},
     5},
    {{{Art<48>("██████████"), kCyan, kBlack}, {Art<48>("╪══════"), kYellow, kBrown}, {Art<48>("█"), kCyan, kBlack}},
     3},
};

constexpr CardRow kLuxuryTaxCard[4] = {
    {{{Art<48>("████"), kMagenta, kBlack}, {Art<48>("LUXURY TAX"), kYellow, kMagenta}, {Art<48>("████"), kMagenta, kBlack}},
     3},
    {{{Art<48>("████"), kMagenta, kBlack}, {Art<48>("Deedcroft"), kYellow, kMagenta}, {Art<48>("█████"), kMagenta, kBlack}},
     3},
    {{{Art<48>("██████"), kMagenta, kBlack}, {Art<48>("10%"), kYellow, kMagenta}, {Art<48>("█████████"), kMagenta, kBlack}},
     3},
    {{{kBlocks18, kMagenta, kBlack}}, 1},
};

constexpr CardRow kBankCard[4] = {
    {{{kWaves, kBlack, kGreen}}, 1},
    {{{Art<48>("≡"), kBlack, kGreen},
      {Art<48>("███"), kGreen, kBlack},
      {Art<48>("Deedcroft"), kBlack, kGreen},
      {Art<48>("████"), kGreen, kBlack},
      {Art<48>("≡"), kBlack, kGreen}},
     5},
    {{{Art<48>("≡"), kBlack, kGreen},
      {Art<48>("█████"), kGreen, kBlack},
      {Art<48>("BANK"), kBlack, kGreen},
      {Art<48>("███████"), kGreen, kBlack},
      {Art<48>("≡"), kBlack, kGreen}},
     5},
    {{{kWaves, kBlack, kGreen}}, 1},
};

// A small card at columns 3 to 20, rows 4 to 7; the first row goes at the
// cursor, which the caller has put at (3, 4).
void DrawSmallCard(const CardRow (&card)[4]) {
  for (int r = 0; r < 4; ++r) {
    // Row r goes to screen row 4 + r, so the last one, r = 3, lands on row 7.
    if (r > 0) MoveCursor(3, 4 + r);
    for (int s = 0; s < card[r].count; ++s) {
      const Segment& seg = card[r].segments[s];
      SetColors(seg.fg, seg.bg);
      WriteCodes(seg.text);
    }
  }
}

// Unlike the small cards, these rows carry their colours as codes in the text, so each needs only
// one write. In the amount, the first dollar sign belongs to the colour code and the second is the
// one shown.
constexpr ArtText<96> kGoCard[9] = {
    Art<96>("`%▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄"),
    Art<96>("`9██████████████████`%█"),
    Art<96>("`9█`%You Have Passed`9██`%█"),
    Art<96>("`9██`%GO collect`9 █████`%█"),
    Art<96>("`9████`$$10,000`9███████`%█"),
    Art<96>("`9█`#Deedcroft IGM`9████`%█"),
    Art<96>("`9█`!Quillfen`9█████████`%█"),
    Art<96>("`9█████`!Software`9█████`%█"),
    Art<96>("`1▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀`%▀"),
};

// The limits are the first and last index of kTokenPlaces, so a position that passes can be looked
// up there.
bool OnBoard(int position) { return position >= 0 && position <= 18; }

}  // namespace

// Draws the token at the current position in a random colour. Position 0 draws nothing, although
// the table has a place for it, and a position outside the table is turned away before the lookup.
void DrawToken() {
  int position = game.daily.position;
  if (position < 1 || position > 18) return;
  platform->Randomize();
  int colour = static_cast<int>(platform->Random(15)) + 1;  // never black
  MoveCursor(kTokenPlaces[position].column, kTokenPlaces[position].row);
  SetColors(colour, 0);
  WriteCodes(Cp437("☻"));
}

// Blanks the cell of the current position, so it has to run before game.daily.position changes;
// afterwards it would blank the new square and leave the old token standing. The foreground is
// left black even when the position is off the board.
void EraseToken() {
  int position = game.daily.position;
  SetForeground(0);
  if (!OnBoard(position)) return;
  MoveCursor(kTokenPlaces[position].column, kTokenPlaces[position].row);
  WriteCodes(" ");
}

void DrawDiceCup() { DrawStrokes(kCup, kLightBlue); }

// Plays the throw as successive frames, wiping a shape by drawing the same strokes in black before
// the next one appears. The tipped cup and the die at rest stay on the screen; DrawDiceFace then
// puts the pips on that die.
void AnimateThrow() {
  DrawStrokes(kCup, kBlack);
  DrawStrokes(kCupTipped, kLightBlue);
  DrawStrokes(kDieInFlight, kWhite);
  Pause(100);
  DrawStrokes(kDieInFlight, kBlack);
  DrawStrokes(kDieTurning, kWhite);
  Pause(100);
  DrawStrokes(kDieTurning, kBlack);
  DrawStrokes(kDieAtRest, kLightGrey);
}

void DrawDiceFace() {
  SetColors(kBlue, kLightGrey);
  // The face is used less one as an index into kPips, so a value outside 1 to 6 must not get past
  // this point.
  if (game.dice < 1 || game.dice > 6) return;
  for (const Place& pip : kPips[game.dice - 1]) {
    // Column 0 marks the end of a shorter face. A throw of 2 reads kPips[1], draws at (52, 8) and
    // (56, 10), and stops at the third place.
    if (pip.column == 0) break;
    MoveCursor(pip.column, pip.row);
    WriteCodes("*");
  }
}

// Pays the 10,000 as well as drawing the card, so a call made only to refresh the screen would pay
// the caller again.
void DrawGoCard() {
  for (int r = 0; r < 9; ++r) {
    MoveCursor(3, 4 + r);
    WriteCodes(kGoCard[r]);
  }
  // Added as unsigned because signed overflow is undefined in C++; the sum wraps at 32 bits
  // instead.
  game.daily.moneyOnHand = static_cast<int32_t>(static_cast<uint32_t>(game.daily.moneyOnHand) + 10000u);
}

void DrawSquareCard() {
  // DrawSmallCard writes its first row wherever the cursor stands, so this must come before the
  // switch.
  MoveCursor(3, 4);
  switch (game.daily.position) {
    case 6:
      DrawSmallCard(kJailCard);
      // The card's last row leaves a grey background behind, which would otherwise show under
      // whatever is written next. The bank card resets its green one for the same reason; the
      // chest and tax cards already end on black.
      SetColors(kLightGrey, kBlack);
      break;
    case 11: DrawSmallCard(kChestCard); break;
    case 2: DrawSmallCard(kLuxuryTaxCard); break;
    case 9:
      DrawSmallCard(kBankCard);
      SetColors(kGreen, kBlack);
      break;
    case 18: DrawGoCard(); break;
    default: break;  // the dungeon has no card
  }
}
