/*
 * Checks the lottery ticket offered inside the bank: its price, its five prizes and a refusal. The
 * first draw picks the prize and the next three the numbers on the ticket. Two tests go through
 * VisitBank and so need keys for the bank as well, while the other calls OfferLotteryTicket
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "game/squares/squares.h"
#include "tests/squares/square_case.h"

namespace {

struct TicketCase {
  uint32_t prizeDraw;  // Random(5): prize - 1
  const char* prizeText;
  int gold, forestFights, horse, weirdEvent;
  bool fairy;
};

// Ann starts with 500 LORD gold and 2 forest fights.
const TicketCase kTickets[] = {
    {0, " You have won a FAIRY !!!", 500, 2, 0, 0, true},
    {1, " You have won 5000 GOLD !!!", 5500, 2, 0, 0, false},
    {2, " You have won 3 Forest Fights today", 500, 5, 0, 0, false},
    {3, " You have won A HORSE for your travels", 500, 2, 1, 0, false},
    {4, "Strange a WEIRD EVENT is suppose to happen in the woods", 500, 2, 0, 5, false},
};

// The texts without their colour sequences.
std::string Plain(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Skips from the escape byte to the first letter, and the outer loop then steps past that
    // letter: "\x1b[1;33mYou" leaves "You". A sequence cut off at the end is dropped.
    if (bytes[i] == 27) {
      while (i < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[i]))) ++i;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

TEST(Lottery, EachPrizeAndItsEffect) {
  for (const TicketCase& t : kTickets) {
    LordDir dir;
    SquareStart s;
    s.onHand = 20;  // less than the price: no check
    s.position = 9;
    s.keys = "Byx";  // through the bank, whose last wait takes the "x"
    s.draws = {t.prizeDraw, 2, 6, 8};  // numbers 3, 7, 9
    SquareRun run = RunSquare(dir.path(), s, VisitBank);
    ASSERT_TRUE(run.result.returned) << t.prizeText;
    // A ticket costs 50 even when only 20 is on hand, hence -30.
    EXPECT_EQ(run.values.onHand, -30);
    EXPECT_EQ(run.values.gold, t.gold) << t.prizeText;
    EXPECT_EQ(run.values.forestFights, t.forestFights) << t.prizeText;
    EXPECT_EQ(run.values.horse, t.horse) << t.prizeText;
    EXPECT_EQ(run.values.weirdEvent, t.weirdEvent) << t.prizeText;
    EXPECT_EQ(run.values.fairy, t.fairy) << t.prizeText;
    std::string text = Plain(run.result.lineOutput);
    EXPECT_NE(text.find(t.prizeText), std::string::npos) << t.prizeText;
    EXPECT_NE(text.find("Your numbers : 3 7 9"), std::string::npos);
    EXPECT_NE(text.find("Scratch ,Scratch ,Scratch "), std::string::npos);
    // Five one-second pauses reveal the ticket.
    EXPECT_EQ(std::count(run.result.sleeps.begin(), run.result.sleeps.end(), 1000u), 5);
  }
}

TEST(Lottery, WinningTheHorseOrFairyAgainKeepsThem) {
  LordDir dir;
  SquareStart s;
  s.keys = "Y";
  s.draws = {3, 0, 0, 0};
  // Has to be set here, because RunSquare clears the horse before it calls `prepare`. Draw 3 wins
  // the horse again, and the field must stay 1, not count up, while the 50 is still paid.
  s.prepare = [] { hostPlayer.setHorse(1); };
  SquareRun run = RunSquare(dir.path(), s, OfferLotteryTicket);
  EXPECT_EQ(run.values.horse, 1);
  EXPECT_EQ(run.values.onHand, 4950);
}

TEST(Lottery, AnyOtherKeyBuysNothing) {
  LordDir dir;
  SquareStart s;
  s.keys = "Bqz";  // through the bank: B, then "q" at the offer, then the bank's key
  s.position = 9;
  SquareRun run = RunSquare(dir.path(), s, VisitBank);
  ASSERT_TRUE(run.result.returned);
  EXPECT_EQ(run.values.onHand, 5000);
  EXPECT_EQ(run.values.gold, 500);
  EXPECT_TRUE(CallerSaw(run.result, "Thanks anyway come back and see us soon"));
  // The refusal must come before the ticket is drawn on the screen.
  EXPECT_FALSE(CallerSaw(run.result, "Scratch"));
}

}  // namespace
