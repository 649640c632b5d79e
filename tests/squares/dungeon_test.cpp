/*
 * Plays dungeon fights with scripted keys and draws, and checks the outcome, the rewards and the
 * screens. Each fight reads LENEMY.DAT, which MonsterFile fills so that the gold and experience
 * won reveal which record was picked. The draws are used in order: one for the record, then two
 * per exchange, the caller's strike before the monster's. DungeonFights runs the table of
 * outcomes, while the DungeonScreen tests replay the caller's bytes and compare them with the
 * screen recorded in the child.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "game/squares/squares.h"
#include "tests/squares/square_case.h"
#include "tests/support/term_screen.h"

namespace {

// LENEMY.DAT of `count` records: record i is "Beast<i>" with 10 hit points,
// 100 + i gold and 1000 + i experience; the unused bytes are patterned.
std::string MonsterFile(int count, const std::string& hostileName = "", int hostileAt = -1) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    uint8_t rec[kMonsterRecordSize];
    // Fills the whole record before encoding, so bytes that no field covers hold visible junk
    // instead of zeros.
    for (std::size_t k = 0; k < sizeof rec; ++k) rec[k] = static_cast<uint8_t>(0xA0 + k % 7);
    MonsterRecord m;
    m.monsterName = i == hostileAt ? hostileName : "Beast" + std::to_string(i);
    m.weaponName = "Claw" + std::to_string(i);
    m.monsterGold = 100 + i;
    m.monsterExperience = 1000 + i;
    m.monsterHitPoints = 10;
    EncodeMonsterRecord(m, rec);
    bytes.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  return bytes;
}

// Returned means control came back from the square. Killed means the square ended the visit itself
// with exit code 0, which is why the two need different checks.
enum class Ends { Returned, Killed, Error100, Error2 };

struct FightCase {
  const char* name;
  int16_t level;
  int16_t hitPoints;
  std::string keys;
  std::vector<uint32_t> draws;  // Random(11) for the record, then Random(20), Random(15) per exchange
  Ends ends;
  int wantHitPoints;
  int32_t wantGold, wantExperience;  // from 500 and 1200
};

// GoogleTest finds this through the parameter's type, so it must stay in the same namespace.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const FightCase& c, std::ostream* os) { *os << c.name; }

// The record is level * 10 + draw, and a result below 1 reads record 1: level 2 with draw 10 gives
// record 30, worth 130 gold, so 500 becomes 630. At level 1 a strike is the draw plus 1, so draws
// of 3 hit for 4 and need three exchanges to bring down 10 hit points. A killed player is left
// with 1 hit point and gains nothing, even if the monster fell too. Keys hold one "x" per exchange
// and one more.
const FightCase kFights[] = {
    {"WinInOneExchange", 1, 40, "Axx", {0, 19, 0}, Ends::Returned, 39, 610, 2210},
    {"WinInThreeExchanges", 1, 40, "Axxxx", {0, 3, 0, 3, 0, 3, 0}, Ends::Returned, 37, 610, 2210},
    {"LevelTwoPicksRecordThirty", 2, 40, "Axx", {10, 19, 0}, Ends::Returned, 38, 630, 2230},
    {"Loss", 1, 5, "Axx", {0, 0, 14}, Ends::Killed, 1, 500, 1200},
    {"BothFallCountsAsDeath", 1, 5, "Axx", {0, 19, 14}, Ends::Killed, 1, 500, 1200},
    {"EnteringWithoutHitPointsStillFightsOnce", 1, 0, "axx", {0, 19, 0}, Ends::Killed, 1, 500, 1200},
    {"RunChangesNothing", 1, 40, "Rx", {0}, Ends::Returned, 40, 500, 1200},
    {"OtherKeyLeavesAtOnce", 1, 40, "q", {0}, Ends::Returned, 40, 500, 1200},
    // Level 0 picks by the stored level (k = 5: record 4) but strikes as level 1.
    {"LevelZeroFightEnds", 0, 40, "Axx", {4, 19, 0}, Ends::Returned, 39, 604, 2204},
    {"LevelZeroSmallestDrawReadsRecordOne", 0, 40, "Axx", {0, 19, 0}, Ends::Returned, 39, 601, 2201},
    {"NegativeLevelReadsRecordOne", -3, 40, "Axx", {10, 19, 0}, Ends::Returned, 39, 601, 2201},
    {"RecordBeyondTheFile", 3, 40, "A", {1}, Ends::Error100, 40, 500, 1200},
};

class DungeonFights : public ::testing::TestWithParam<FightCase> {};

TEST_P(DungeonFights, Outcome) {
  const FightCase& c = GetParam();
  LordDir dir;
  // Records 0 to 30 just cover level 2 with the highest draw. Level 3 with draw 1 asks for record
  // 31 and so runs past the end.
  dir.Write("LENEMY.DAT", MonsterFile(31));
  SquareStart s;
  s.player.level = c.level;
  s.player.hitPoints = c.hitPoints;
  s.position = 15;
  s.keys = c.keys;
  s.draws = c.draws;
  SquareRun run = RunSquare(dir.path(), s, VisitDungeon);
  switch (c.ends) {
    // CutShort in the message tells a key script that was too short from a wrong ending.
    case Ends::Returned: EXPECT_TRUE(run.result.returned) << "cut short: " << run.CutShort(); break;
    case Ends::Killed:
      EXPECT_TRUE(run.OwnStop());
      EXPECT_TRUE(CallerSaw(run.result, "You have been KILLED by the "));
      break;
    case Ends::Error100:
      EXPECT_EQ(run.result.exitCode, 100);
      EXPECT_TRUE(run.result.ConsoleHas("Runtime error 100 at LoadMonster (LENEMY.DAT)."));
      break;
    case Ends::Error2: break;
  }
  EXPECT_EQ(run.values.hitPoints, c.wantHitPoints);
  EXPECT_EQ(run.values.gold, c.wantGold);
  EXPECT_EQ(run.values.experience, c.wantExperience);
  // Winnings go to the LORD gold, so the game's own money must not move.
  EXPECT_EQ(run.values.onHand, 5000);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Dungeon, DungeonFights, ::testing::ValuesIn(kFights),
                         [](const auto& info) { return std::string(info.param.name); });

// Exit code 2 marks a file that is absent, as against 100 for one that is too short.
TEST(Dungeon, MissingMonsterFileIsTheRunTimesErrorReport) {
  LordDir dir;
  SquareStart s;
  s.position = 15;
  s.keys = "A";
  SquareRun run = RunSquare(dir.path(), s, VisitDungeon);
  EXPECT_EQ(run.result.exitCode, 2);
  EXPECT_TRUE(run.result.ConsoleHas("Runtime error 2 at LoadMonster (LENEMY.DAT)."));
}

TEST(DungeonScreen, PictureTextsAndRunningAway) {
  LordDir dir;
  dir.Write("LENEMY.DAT", MonsterFile(31));
  SquareStart s;
  s.position = 15;
  s.keys = "rx";
  s.draws = {2};  // k = 3: record 12
  s.player.level = 1;
  SquareRun run = RunSquare(dir.path(), s, VisitDungeon);
  ASSERT_TRUE(run.result.returned);
  TermScreen term;
  term.Feed(run.result.lineOutput);
  EXPECT_EQ(term.Text(31, 7, 28), "You descend the steps one by");
  EXPECT_EQ(term.Text(31, 11, 11), "combat !!!!");
  EXPECT_EQ(term.At(31, 11).fg, 11);
  EXPECT_EQ(term.Text(31, 13, 28), "SUDDENLY a Beast12 Jumps Out");
  EXPECT_EQ(term.At(31, 13).fg, 7);
  // "SUDDENLY a " takes 11 columns from 31, so the name starts at 42 in its own colour.
  EXPECT_EQ(term.At(42, 13).fg, 15);
  EXPECT_EQ(term.Text(31, 14, 27), "and attacks with its Claw12");
  EXPECT_EQ(term.Text(31, 15, 19), "Your Hitpoints : 40");
  EXPECT_EQ(term.Text(31, 16, 12), "Beast12 : 10");
  EXPECT_EQ(term.At(41, 16).fg, 15);
  EXPECT_EQ(term.Text(31, 17, 33), "What do you do [A]ttack / [R]un ?");
  // The prompt's bracket stands at column 46 and its letter at 47, which pins the colour change
  // between them.
  EXPECT_EQ(term.At(46, 17).fg, 2);
  EXPECT_EQ(term.At(47, 17).fg, 13);
  EXPECT_EQ(term.Text(31, 18, 18), "Your CHOICE Ann : ");
  EXPECT_EQ(term.Text(31, 19, 17), "A WISE choice Ann");
  EXPECT_EQ(term.Text(31, 20, 34), "you were to Feeble for the Beast12");
  EXPECT_EQ(term.Text(31, 21, 14), "< Press a key>");
  // The stairway and the word DUNGEON with "Deedcroft" in yellow.
  EXPECT_EQ(term.At(3, 2).ch, U'▓');
  EXPECT_EQ(term.At(3, 2).fg, 8);
  EXPECT_EQ(term.At(14, 2).ch, U'▄');
  EXPECT_EQ(term.At(14, 2).fg, 7);
  EXPECT_EQ(term.At(31, 2).ch, U'╦');
  EXPECT_EQ(term.At(31, 2).fg, 15);
  EXPECT_EQ(term.At(31, 4).fg, 8);
  EXPECT_EQ(term.Text(39, 5, 9), "Deedcroft");
  EXPECT_EQ(term.At(39, 5).fg, 14);
  EXPECT_EQ(CompareScreens(term, run.result.screen, 1, 24), "");
}

// Going from 100 to 85 loses a digit, so a redraw that did not blank the old figure would leave
// "850". The row is compared as a whole to catch that. The monster falls from 10 to -10, and the
// negative figure is shown as it is.
TEST(DungeonScreen, ExchangeBlanksTheOldFigures) {
  LordDir dir;
  dir.Write("LENEMY.DAT", MonsterFile(31));
  SquareStart s;
  s.position = 15;
  s.player.level = 1;
  s.player.hitPoints = 100;
  s.keys = "Axx";
  s.draws = {0, 19, 14};  // the caller strikes 20, the monster 15
  SquareRun run = RunSquare(dir.path(), s, VisitDungeon);
  ASSERT_TRUE(run.result.returned);
  TermScreen term;
  term.Feed(run.result.lineOutput);
  EXPECT_EQ(term.RowUtf8(1), "Attack in the Dungeon");
  EXPECT_EQ(term.RowUtf8(4), "Your Hitpoints : 85");
  EXPECT_EQ(term.At(18, 4).fg, 15);
  EXPECT_EQ(term.RowUtf8(5), "Beast10 Hitpoints : -10");
  EXPECT_EQ(term.RowUtf8(6), "You have killed the Beast10 Ann");
  EXPECT_EQ(term.RowUtf8(7), "You GAIN 110 GOLD and 1010 EXPERIENCE for your battle");
  EXPECT_EQ(term.RowUtf8(8), "< Press a Key >");
  EXPECT_EQ(CompareScreens(term, run.result.screen, 1, 24), "");
}

TEST(DungeonScreen, HostileNameStaysOnItsRows) {
  LordDir dir;
  std::string name = "\x1b[2J\x0c`*01" + std::string(60, 'N');  // 64 bytes: the whole field
  // The odd name goes into record 10, the one that level 1 with draw 0 picks.
  dir.Write("LENEMY.DAT", MonsterFile(31, name, 10));
  SquareStart s;
  s.position = 15;
  s.player.level = 1;
  s.keys = "Rx";
  s.draws = {0};
  SquareRun run = RunSquare(dir.path(), s, VisitDungeon);
  ASSERT_TRUE(run.result.returned);
  TermScreen term;
  term.Feed(run.result.lineOutput);
  EXPECT_EQ(term.Text(31, 7, 28), "You descend the steps one by");
  EXPECT_EQ(term.At(31, 2).ch, U'╦');
  // The name appears on these three rows. A blank in column 80 shows that the line was cut before
  // the edge, and text at column 31 of the next row shows that nothing wrapped over it.
  for (int row : {13, 16, 20}) {
    EXPECT_EQ(term.At(80, row).ch, U' ') << "row " << row;
    EXPECT_NE(term.Text(31, row + 1, 1), " ") << "row " << row + 1;
  }
  EXPECT_EQ(term.Text(31, 13, 16), "SUDDENLY a .[2J.");
  // The name is shortened, not the sentence, so the words after it must still be there.
  EXPECT_NE(term.RowUtf8(13).find("N Jumps Out"), std::string::npos);
  EXPECT_EQ(CompareScreens(term, run.result.screen, 1, 24), "");
}

}  // namespace
