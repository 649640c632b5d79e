/*
 * Checks that the luxury tax square moves a tenth of all money, on hand plus the game's bank, out
 * of or into the money on hand. One scripted draw chooses between tax and refund.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/squares/squares.h"
#include "tests/squares/square_case.h"

namespace {

struct TaxCase {
  int32_t onHand, gameBank;
  int r;  // the draw from 1 to 30
  int32_t want;
};

// Draws 1 to 19 tax and 20 to 30 refund. With 1234 and 5678 the sum is 6912 and the tenth 691. In
// the last row, taking away -214748364 pushes the balance past the top again, which gives
// -1932735285.
const TaxCase kTaxCases[] = {
    {0, 5000, 1, -500},  // the game's bank shelters nothing
    {0, 5000, 20, 500},
    {1000, 0, 19, 900},
    {1000, 0, 20, 1100},
    {1000, 0, 30, 1100},
    {9, 0, 1, 9},
    {-9, 0, 30, -9},
    {5, 4, 1, 5},
    {-1000, 0, 1, -900},  // a negative sum: the tax gives
    {-1000, 0, 20, -1100},
    {-5, -10, 1, -4},  // -15 div 10 = -1, toward zero
    {1234, 5678, 25, 1234 + 691},
    // The 32-bit sum wraps: 2147483647 + 1 is -2147483648, a tenth -214748364.
    {2147483647, 1, 1, -1932735285},
};

TEST(LuxuryTax, MovesATenthOfTheWealth) {
  for (const TaxCase& c : kTaxCases) {
    LordDir dir;
    SquareStart s;
    s.onHand = c.onHand;
    s.gameBank = c.gameBank;
    s.position = 2;
    s.keys = "x";
    s.draws = {static_cast<uint32_t>(c.r - 1)};
    SquareRun run = RunSquare(dir.path(), s, VisitLuxuryTax);
    ASSERT_TRUE(run.result.returned) << c.onHand << "/" << c.gameBank << " r=" << c.r;
    EXPECT_EQ(run.values.onHand, c.want) << c.onHand << "/" << c.gameBank << " r=" << c.r;
    // The bank counts toward the sum but is never charged.
    EXPECT_EQ(run.values.gameBank, c.gameBank);
    bool refund = c.r >= 20;
    EXPECT_EQ(CallerSaw(run.result, "TAX REFUND"), refund) << "r=" << c.r;
    EXPECT_EQ(CallerSaw(run.result, "TAX MAN"), !refund) << "r=" << c.r;
    EXPECT_TRUE(CallerSaw(run.result, "Press a "));
  }
}

}  // namespace
