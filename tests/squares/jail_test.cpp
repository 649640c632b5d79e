/*
 * Checks the jail square: who is spared, what bail costs, and how the screen looks. RunSquare
 * plays VisitJail with one scripted draw, which alone decides between a normal return and an
 * ending by the square itself. The table covers the money, and the screen test one arrest in
 * detail.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/squares/squares.h"
#include "tests/squares/square_case.h"
#include "tests/support/term_screen.h"

namespace {

struct JailCase {
  int32_t onHand;
  int r;  // the draw from 1 to 100
  bool jailed;
  int32_t want;
};

// Draws up to 70 spare the player and 71 upward jail him. Bail leaves 1000 to anyone holding more
// than that and 0 to the rest, so 1001 becomes 1000 but 1000 becomes 0, and a debt is wiped out.
const JailCase kJailCases[] = {
    {5000, 1, false, 5000},   {5000, 70, false, 5000}, {5000, 71, true, 1000}, {5000, 100, true, 1000},
    {1001, 80, true, 1000},   {1000, 80, true, 0},     {999, 80, true, 0},     {-250, 80, true, 0},
    {-2147483647 - 1, 80, true, 0},
};

TEST(Jail, SparedOrBailed) {
  for (const JailCase& c : kJailCases) {
    LordDir dir;
    SquareStart s;
    s.onHand = c.onHand;
    s.gameBank = 777;
    s.position = 6;
    s.keys = "x";
    s.draws = {static_cast<uint32_t>(c.r - 1)};
    SquareRun run = RunSquare(dir.path(), s, VisitJail);
    if (c.jailed) {
      EXPECT_TRUE(run.OwnStop()) << c.onHand << " r=" << c.r;
      EXPECT_TRUE(CallerSaw(run.result, "jail for the day !!!"));
    } else {
      EXPECT_TRUE(run.result.returned) << c.onHand << " r=" << c.r;
      EXPECT_TRUE(CallerSaw(run.result, "is full at the moment"));
    }
    EXPECT_EQ(run.values.onHand, c.want) << c.onHand << " r=" << c.r;
    // Bail looks only at money on hand, so the banked 777 must survive both outcomes.
    EXPECT_EQ(run.values.gameBank, 777);
  }
}

TEST(JailScreen, WallTextsAndBail) {
  LordDir dir;
  SquareStart s;
  s.onHand = -250;
  s.position = 6;
  s.keys = "x";
  // Draw 70 means 71, the lowest number that jails.
  s.draws = {70};
  SquareRun run = RunSquare(dir.path(), s, VisitJail);
  ASSERT_TRUE(run.OwnStop());
  TermScreen term;
  term.Feed(run.result.lineOutput);
  EXPECT_EQ(term.Text(2, 8, 22), "-*- Deedcroft Jail -*-");
  EXPECT_EQ(term.At(2, 8).fg, 13);
  EXPECT_EQ(term.At(6, 8).fg, 15);
  EXPECT_EQ(term.At(16, 8).fg, 9);
  EXPECT_EQ(term.Text(2, 10, 20), "You have been put in");
  EXPECT_EQ(term.Text(2, 13, 13), "GOLD : $ -250");
  EXPECT_EQ(term.At(2, 13).fg, 10);
  EXPECT_EQ(term.At(9, 13).fg, 15);
  // Bail is shown as the whole balance, sign included, although the player ends up with 0.
  EXPECT_EQ(term.Text(2, 14, 13), "BAIL : $ -250");
  EXPECT_EQ(term.Text(2, 17, 21), "yourself out tomorrow");
  EXPECT_EQ(term.At(2, 17).fg, 13);
  EXPECT_EQ(term.RowUtf8(19), "Ann you will have $ 0 tomorrow when you get out of jail");
  EXPECT_EQ(term.RowUtf8(20), "You will NOW be escorted to jail and returned to the REALM !!!");
  // Column 55 lies inside the word REALM.
  EXPECT_EQ(term.At(55, 20).fg, 4);
  // The wall, the window's frame and bars, the lock box.
  EXPECT_EQ(term.At(26, 3).ch, U'─');
  EXPECT_EQ(term.At(26, 3).fg, 4);
  EXPECT_EQ(term.At(40, 5).ch, U'▀');
  EXPECT_EQ(term.At(40, 5).fg, 7);
  EXPECT_EQ(term.At(36, 6).ch, U'▐');
  EXPECT_EQ(term.At(36, 6).fg, 8);
  EXPECT_EQ(term.At(40, 10).ch, U'┌');
  EXPECT_EQ(term.At(43, 14).ch, U'£');
  EXPECT_EQ(term.At(43, 14).fg, 0);
  EXPECT_EQ(term.At(43, 14).bg, 7);
  EXPECT_EQ(term.At(44, 14).ch, U'█');
  EXPECT_EQ(term.At(44, 14).fg, 8);
  EXPECT_EQ(CompareScreens(term, run.result.screen, 1, 24), "");
}

}  // namespace
