/*
 * Scripts which community chest card is drawn, then compares the player's values and the caller's
 * screen with what that card should do. DrawCard runs VisitCommunityChest in a child process
 * through RunSquare, so globals changed by one draw do not carry over to the next. A test first
 * puts a COMMCHEST.DAT in its own LordDir, either the shipped one or records built by ChestBytes,
 * unless the missing file is the point. Where position or colour matters, TermScreen replays the
 * bytes sent to the caller.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "game/squares/squares.h"
#include "tests/squares/square_case.h"
#include "tests/support/term_screen.h"

namespace {

// Joins the encoded records in the order given, with no header. That order decides which text is
// shown when a number occurs twice or not at all.
std::string ChestBytes(const std::vector<ChestCard>& cards) {
  std::string bytes;
  for (const ChestCard& c : cards) {
    uint8_t rec[kChestCardSize] = {};
    EncodeChestCard(c, rec);
    bytes.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  return bytes;
}

// Text as WriteCodes shows it (colour codes taken out).
std::string Shown(const std::string& codes) {
  std::string out;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // A backtick takes the next character with it, so "`%ok" becomes "ok", while one at the very
    // end is kept. A cursor jump like "`*05" would leave its digits behind, so use this only on
    // texts without jumps.
    if (codes[i] == '`' && i + 1 < codes.size()) {
      ++i;
      continue;
    }
    out += codes[i];
  }
  return out;
}

SquareRun DrawCard(const LordDir& dir, int card, const std::function<void()>& prepare = nullptr,
                   int32_t onHand = 5000) {
  SquareStart s;
  s.onHand = onHand;
  s.position = 11;
  s.keys = "x";
  // Draws count from 0 and cards from 1, so card 5 needs draw 4.
  s.draws = {static_cast<uint32_t>(card - 1)};
  s.prepare = prepare;
  return RunSquare(dir.path(), s, VisitCommunityChest);
}

// Holds the values expected after the draw, not the changes: card 2 takes a tenth of 5000 and so
// lists 4500.
struct CardCase {
  int card;
  int32_t onHand;
  int hitPoints, charm;
  int32_t experience;
  bool fairy;
};

// From 5000 on hand, 40 hit points, 10 charm, 1200 experience, no fairy.
const CardCase kCards[] = {
    {1, 1000, 40, 10, 1200, false},  {2, 4500, 40, 10, 1200, false}, {3, 7300, 40, 10, 1200, false},
    {4, 6000, 40, 10, 1200, false},  {5, 4900, 40, 10, 1200, false}, {6, 5000, 36, 10, 1200, false},
    {7, 5000, 40, 15, 1200, false},  {8, 5000, 40, 10, 1080, false}, {9, 7000, 40, 10, 1200, false},
    {10, 4500, 40, 10, 1200, false}, {11, 8500, 40, 10, 1200, false}, {12, 5000, 40, 5, 1200, false},
    {13, 5000, 40, 10, 1200, true},
};

TEST(CommunityChest, EachShippedCardShowsItsTextAndTakesEffect) {
  LordDir dir;
  ASSERT_TRUE(WriteShippedChestFile(dir.path()));
  std::string file = dir.Read("COMMCHEST.DAT");
  ASSERT_EQ(file.size(), 13 * kChestCardSize);
  for (const CardCase& c : kCards) {
    SquareRun run = DrawCard(dir, c.card);
    // Card 1 ends the visit itself, so control does not come back from the square as it does for
    // the other twelve.
    if (c.card == 1) {
      EXPECT_TRUE(run.OwnStop());
      EXPECT_TRUE(CallerSaw(run.result, "You are escorted to "));
    } else {
      EXPECT_TRUE(run.result.returned) << "card " << c.card;
    }
    EXPECT_EQ(run.values.onHand, c.onHand) << "card " << c.card;
    EXPECT_EQ(run.values.hitPoints, c.hitPoints) << "card " << c.card;
    EXPECT_EQ(run.values.charm, c.charm) << "card " << c.card;
    EXPECT_EQ(run.values.experience, c.experience) << "card " << c.card;
    EXPECT_EQ(run.values.fairy, c.fairy) << "card " << c.card;

    ChestCard shipped;
    // Searches by number because records need not be stored in card order. If nothing matches, the
    // last record stays in `shipped`, which the assertion after the loop catches.
    for (std::size_t at = 0; at < file.size(); at += kChestCardSize) {
      DecodeChestCard(reinterpret_cast<const uint8_t*>(file.data() + at), shipped);
      if (shipped.cardNumber == c.card) break;
    }
    ASSERT_EQ(shipped.cardNumber, c.card);
    TermScreen term;
    term.Feed(run.result.lineOutput);
    const std::string* lines[] = {&shipped.cardLine1, &shipped.cardLine2, &shipped.cardLine3};
    for (int i = 0; i < 3; ++i) {
      std::string want = Shown(*lines[i]);
      // The three text lines start at column 10 on rows 11 to 13, and the colour codes must be
      // gone before the width is measured.
      EXPECT_EQ(term.Text(10, 11 + i, static_cast<int>(want.size())), want) << "card " << c.card;
    }
    EXPECT_EQ(term.Text(10, 9, 13), "Your CARD Ann");
  }
}

// `prepare` runs in the child after RunSquare has set its standard values, so it can override a
// single player field.
struct EdgeCase {
  const char* name;
  int card;
  int32_t onHand;
  std::function<void()> prepare;
  int32_t wantOnHand;
  int wantHitPoints, wantCharm;
  int32_t wantExperience;
};

// Division drops the fraction toward zero: -15 / 10 is -1, and taking away -1 gives -14, so a loss
// turns into a small gain. Card 3 adds 2300, which carries INT32_MAX - 100 round to INT32_MIN +
// 2199. Card 7 adds 5 to a 16-bit charm, so 32765 becomes 32770 and reads back as -32766.
TEST(CommunityChest, IntegerEdges) {
  LordDir dir;
  ASSERT_TRUE(WriteShippedChestFile(dir.path()));
  const EdgeCase cases[] = {
      {"jail card raises a negative balance to 1000", 1, -300, nullptr, 1000, 40, 10, 1200},
      {"a tenth of 9 is nothing", 2, 9, nullptr, 9, 40, 10, 1200},
      {"a negative balance loses its tenth toward zero", 2, -15, nullptr, -14, 40, 10, 1200},
      {"money wraps at 32 bits", 3, INT32_MAX - 100, nullptr, INT32_MIN + 2199, 40, 10, 1200},
      {"hit points below 10 lose nothing", 6, 0, [] { hostPlayer.setHitPoints(9); }, 0, 9, 10, 1200},
      {"negative hit points rise", 6, 0, [] { hostPlayer.setHitPoints(-15); }, 0, -14, 10, 1200},
      {"charm wraps at 16 bits", 7, 0, [] { hostPlayer.setCharm(32765); }, 0, 40, -32766, 1200},
      {"charm may fall below zero", 12, 0, [] { hostPlayer.setCharm(2); }, 0, 40, -3, 1200},
      {"negative experience rises", 8, 0, [] { hostPlayer.setExperience(-1001); }, 0, 40, 10, -901},
  };
  for (const EdgeCase& c : cases) {
    SquareRun run = DrawCard(dir, c.card, c.prepare, c.onHand);
    EXPECT_EQ(run.values.onHand, c.wantOnHand) << c.name;
    EXPECT_EQ(run.values.hitPoints, c.wantHitPoints) << c.name;
    EXPECT_EQ(run.values.charm, c.wantCharm) << c.name;
    EXPECT_EQ(run.values.experience, c.wantExperience) << c.name;
  }
  // Drawing the fairy card with a fairy already held must leave the flag set, not toggle it.
  SquareRun again = DrawCard(dir, 13, [] { dropInfo.hasFairy = true; });
  EXPECT_TRUE(again.values.fairy);
}

TEST(CommunityChest, ShippedFileHasOneCardPerNumberWithinTheRoom) {
  LordDir dir;
  ASSERT_TRUE(WriteShippedChestFile(dir.path()));
  std::string file = dir.Read("COMMCHEST.DAT");
  ASSERT_EQ(file.size(), 13 * kChestCardSize);
  // Slot 0 stays unused so that card numbers 1 to 13 index directly. Thirteen records, all in
  // range and none repeated, must cover every number.
  bool seen[14] = {};
  for (std::size_t at = 0; at < file.size(); at += kChestCardSize) {
    const auto* rec = reinterpret_cast<const uint8_t*>(file.data() + at);
    // These are the offsets of the three length bytes, 37 apart: one byte for the length and 36
    // for the text.
    for (std::size_t field : {0u, 37u, 74u}) {
      EXPECT_GT(rec[field], 0) << "empty line";
      EXPECT_LE(rec[field], kChestLineRoom);
    }
    ChestCard card;
    DecodeChestCard(rec, card);
    // The range checks must be fatal, since the number is used as an index into `seen` next.
    ASSERT_GE(card.cardNumber, 1);
    ASSERT_LE(card.cardNumber, 13);
    EXPECT_FALSE(seen[card.cardNumber]) << "card " << card.cardNumber << " twice";
    seen[card.cardNumber] = true;
  }
}

TEST(CommunityChest, FirstOfTwoCardsWithTheNumberIsShown) {
  LordDir dir;
  dir.Write("COMMCHEST.DAT", ChestBytes({{"ONE", "a", "b", 1}, {"FIRST", "c", "d", 5}, {"SECOND", "e", "f", 5}}));
  SquareRun run = DrawCard(dir, 5);
  ASSERT_TRUE(run.result.returned);
  EXPECT_EQ(run.values.onHand, 4900);
  TermScreen term;
  term.Feed(run.result.lineOutput);
  // The blank after the word shows that nothing of a longer text follows it.
  EXPECT_EQ(term.Text(10, 11, 6), "FIRST ");
}

// The effect follows the drawn number, the text follows the file. Card 9 adds 2000 to 5000
// although the search ends on the record for card 3, whose lines are then shown.
TEST(CommunityChest, NumberNoCardCarriesStillTakesEffectWithTheLastCardsText) {
  LordDir dir;
  dir.Write("COMMCHEST.DAT", ChestBytes({{"ONE", "a", "b", 1}, {"THIRD", "x", "y", 3}}));
  SquareRun run = DrawCard(dir, 9);
  ASSERT_TRUE(run.result.returned);
  EXPECT_EQ(run.values.onHand, 7000);
  TermScreen term;
  term.Feed(run.result.lineOutput);
  EXPECT_EQ(term.Text(10, 11, 6), "THIRD ");
  EXPECT_EQ(term.Text(10, 13, 2), "y ");
}

TEST(CommunityChest, MissingFileIsTheRunTimesErrorReport) {
  LordDir dir;
  SquareRun run = DrawCard(dir, 3);
  EXPECT_EQ(run.result.exitCode, 2);
  EXPECT_FALSE(run.result.returned);
  EXPECT_TRUE(run.result.ConsoleHas("Runtime error 2 at VisitCommunityChest (COMMCHEST.DAT)."));
  // The file is read before the effect is applied, so a failed read leaves the money as it was.
  EXPECT_EQ(run.values.onHand, 5000);
}

TEST(CommunityChest, HostileLinesCannotMoveTheCursorOrClearTheScreen) {
  LordDir dir;
  std::string bytes = ChestBytes({{"\x1b[2J\x0c`*01XX\r\n", std::string(36, 'W'), "`%ok\x08\x08", 4}});
  // Offset 37 is the second line's length byte. The claimed 255 must be cut to 36, or the text of
  // the third line would run into this one.
  bytes[37] = static_cast<char>(255);  // a length byte beyond the room
  dir.Write("COMMCHEST.DAT", bytes);
  SquareRun run = DrawCard(dir, 4);
  ASSERT_TRUE(run.result.returned);
  TermScreen term;
  term.Feed(run.result.lineOutput);
  EXPECT_EQ(term.Text(10, 9, 9), "Your CARD");
  // Escape, form feed, carriage return and line feed each become a dot, and the jump "`*01"
  // vanishes, leaving nine visible characters from column 10.
  EXPECT_EQ(term.Text(1, 11, 18), "         .[2J.XX..");
  EXPECT_EQ(term.Text(10, 12, 37), std::string(36, 'W') + " ");
  EXPECT_EQ(term.Text(10, 13, 5), "ok.. ");
  EXPECT_EQ(term.At(10, 13).fg, 15);
  EXPECT_EQ(CompareScreens(term, run.result.screen, 1, 24), "");
}

}  // namespace
