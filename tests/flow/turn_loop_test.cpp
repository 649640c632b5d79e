// The board loop with scripted dice: passes, GO passes, the GO bonus, the
// money line and the end of the day.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "game/flow/board.h"
#include "game/records/daily_file.h"
#include "tests/flow/flow_cases.h"

namespace {

struct BoardEnd {
  ChildResult result;
  int position = -1;
  int64_t money = 0;
  int rollsTaken = -1;
  std::size_t keysLeft = 0;
  std::size_t drawsLeft = 0;
};

// Draws that the record's reload at the first pass takes (its token), so
// that the scripted dice stay in step with the loop.
int ReloadDraws() {
  static int count = [] {
    LordDir dir;
    dir.WritePlayers({TestPlayer{}});
    WriteDailyFile(dir, CallerRecord(5, 1000));
    ChildResult r = RunRemote(
        dir.path(),
        [](FakePlatform& f) {
          f.draws = {0, 0, 0, 0};
          f.onExit = [](std::string& extra) { extra = std::to_string(4 - Fake().draws.size()); };
        },
        [] {
          game.daily = CallerRecord(5, 1000);
          game.dailyIndex = 0;
          game.dailyHeld = true;
          ReloadDailyRecord();
        });
    return std::stoi(r.extra);
  }();
  return count;
}

// The draws of a visit from `start` with these dice: the token before and
// after each throw (only on squares 1 to 18; 18 becomes 0 first), the die
// in between; a GO pass draws nothing.
std::deque<uint32_t> DrawsFor(int start, const std::vector<int>& dice, bool reload) {
  std::deque<uint32_t> draws;
  // The reload draws the token only for a place on the board.
  for (int i = 0; reload && start <= 18 && i < ReloadDraws(); ++i) draws.push_back(3);
  int position = start > 18 ? start - 18 : start;
  for (int d : dice) {
    if (position == 18) position = 0;
    if (position >= 1) draws.push_back(7);
    draws.push_back(static_cast<uint32_t>(d - 1));
    position += d;
    if (position <= 18) draws.push_back(11);
    if (position > 18) position -= 18;
  }
  return draws;
}

// PlayBoard from the caller's record at `start` with `money`, after
// `rollsTaken` throws, with the caller's keys and these dice.
BoardEnd PlayFrom(int start, int32_t money, int rollsTaken, const std::string& keys, const std::vector<int>& dice) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.InstallShippedData();
  WriteDailyFile(dir, CallerRecord(start, money));
  std::deque<uint32_t> draws = DrawsFor(start, dice, rollsTaken == 0);
  BoardEnd end;
  end.result = RunRemote(
      dir.path(),
      [&](FakePlatform& f) {
        AddKeys(f.lineKeys, keys);
        f.draws = draws;
        f.onExit = [](std::string& extra) {
          extra = std::to_string(game.daily.position) + " " + std::to_string(game.daily.moneyOnHand) + " " +
                  std::to_string(game.rollsTaken) + " " + std::to_string(Fake().lineKeys.size()) + " " +
                  std::to_string(Fake().draws.size());
        };
      },
      [&] {
        game.daily = CallerRecord(start, money);
        game.dailyIndex = 0;
        game.dailyHeld = true;
        game.rollsTaken = static_cast<int16_t>(rollsTaken);
        PlayBoard();
      });
  std::istringstream in(end.result.extra);
  in >> end.position >> end.money >> end.rollsTaken >> end.keysLeft >> end.drawsLeft;
  return end;
}

const std::string kEndOfDay = "you have taken all your turns for today";

bool Before(const std::string& out, const std::string& first, const std::string& second) {
  std::size_t a = out.find(first), b = out.find(second);
  return a != std::string::npos && b != std::string::npos && a < b;
}

}  // namespace

// Keys: "t" throws; "n" declines a property (ignored by the throw prompt
// when nothing asks); " " answers a card prompt or the end of the day.

TEST(TurnLoop, NewCallerStartsFromGoWithoutBonusAndEndsAfterThreeThrows) {
  BoardEnd e = PlayFrom(18, 10000, 0, "tntntn ", {3, 4, 1});  // 0 -> 3 -> 7 -> 8
  const std::string& out = e.result.lineOutput;
  EXPECT_EQ(e.result.exitCode, 0);
  EXPECT_FALSE(e.result.returned);
  EXPECT_EQ(e.position, 8);
  EXPECT_EQ(e.money, 10000) << "leaving GO pays nothing";
  EXPECT_EQ(e.rollsTaken, 2);
  EXPECT_EQ(e.drawsLeft, 0u);
  EXPECT_EQ(Count(out, "You Have Passed"), 0);
  EXPECT_EQ(Count(out, "Throw the Dice"), 3);
  EXPECT_EQ(MoneyLines(out), (std::vector<int64_t>{10000, 10000, 10000}));
  EXPECT_EQ(Count(out, kEndOfDay), 1);
  EXPECT_TRUE(Before(out, "Money on Hand", kEndOfDay));
  EXPECT_NE(out.find("Come back tomorrow and try your luck again !!!"), std::string::npos);
  EXPECT_NE(out.find("Press a "), std::string::npos);
}

TEST(TurnLoop, ExactLandingOnGoPaysAndWaitsThenTheNextMoveStartsFromZero) {
  // 17 + 1 = GO (card, bonus, a key, no handler); then 0 + 4 -> 4, 4 + 3 -> 7.
  BoardEnd e = PlayFrom(17, 500, 0, "t tntn ", {1, 4, 3});
  const std::string& out = e.result.lineOutput;
  EXPECT_EQ(e.result.exitCode, 0);
  EXPECT_EQ(e.position, 7);
  EXPECT_EQ(e.money, 10500);
  EXPECT_EQ(e.drawsLeft, 0u);
  EXPECT_EQ(Count(out, "You Have Passed"), 1);
  EXPECT_EQ(Count(out, "Throw the Dice"), 3);
  EXPECT_EQ(MoneyLines(out), (std::vector<int64_t>{500, 10500, 10500}));
  EXPECT_EQ(Count(out, kEndOfDay), 1);
}

TEST(TurnLoop, ThirdThrowOnGoStillPaysAndTheCardPromptTakesAKey) {
  // 7 -> 12 -> 17 -> 18: the GO card's prompt takes the key before the end.
  BoardEnd e = PlayFrom(7, 0, 0, "tntnt  ", {5, 5, 1});
  EXPECT_EQ(e.result.exitCode, 0);
  EXPECT_EQ(e.position, 18);
  EXPECT_EQ(e.money, 10000);
  EXPECT_EQ(e.keysLeft, 0u) << "both the card and the end-of-day screen waited for a key";
  EXPECT_TRUE(Before(e.result.lineOutput, "You Have Passed", kEndOfDay));
}

TEST(TurnLoop, FirstThrowPastGoGivesAGoPassThatCostsNoThrow) {
  // 15 + 6 = 21: deed only; next pass: 3, GO card, bonus, square 3; then
  // two more throws.
  BoardEnd e = PlayFrom(15, 2000, 0, "t ntntn ", {6, 1, 1});
  const std::string& out = e.result.lineOutput;
  EXPECT_EQ(e.result.exitCode, 0);
  EXPECT_EQ(e.position, 5);
  EXPECT_EQ(e.money, 12000);
  EXPECT_EQ(e.drawsLeft, 0u);
  EXPECT_EQ(Count(out, "You Have Passed"), 1);
  EXPECT_EQ(Count(out, "Throw the Dice"), 3);
  EXPECT_EQ(Count(out, "\f"), 5) << "three throw passes, one GO pass, the end of the day";
  // The money line shows the balance from the start of its pass.
  EXPECT_EQ(MoneyLines(out), (std::vector<int64_t>{2000, 2000, 12000, 12000}));
  std::vector<std::string> screens = Screens(out);
  ASSERT_EQ(screens.size(), 6u);
  EXPECT_EQ(Count(screens[1], "Throw the Dice"), 1);
  EXPECT_EQ(Count(screens[2], "You Have Passed"), 1) << "the GO pass";
  EXPECT_EQ(Count(screens[2], "Throw the Dice"), 0);
  EXPECT_EQ(Count(screens[2], "for card"), 1);
}

TEST(TurnLoop, SecondThrowPastGoStillLeavesTheThirdThrow) {
  BoardEnd e = PlayFrom(15, 100, 1, "t ntn ", {6, 1});  // 21, GO pass to 3, then 4
  EXPECT_EQ(e.result.exitCode, 0);
  EXPECT_EQ(e.position, 4);
  EXPECT_EQ(e.money, 10100);
  EXPECT_EQ(e.drawsLeft, 0u);
  EXPECT_EQ(Count(e.result.lineOutput, "Throw the Dice"), 2);
  EXPECT_EQ(MoneyLines(e.result.lineOutput), (std::vector<int64_t>{100, 100, 10100}));
  EXPECT_EQ(Count(e.result.lineOutput, kEndOfDay), 1);
}

TEST(TurnLoop, ThirdThrowPastGoPaysAndLandsBeforeTheEndOfDay) {
  BoardEnd e = PlayFrom(15, 2000, 2, "t n ", {6});
  const std::string& out = e.result.lineOutput;
  EXPECT_EQ(e.result.exitCode, 0);
  EXPECT_EQ(e.position, 3);
  EXPECT_EQ(e.money, 12000);
  EXPECT_EQ(e.rollsTaken, 2);
  EXPECT_EQ(Count(out, "Throw the Dice"), 1);
  EXPECT_EQ(Count(out, "You Have Passed"), 1);
  EXPECT_TRUE(Before(out, "You Have Passed", kEndOfDay));
  EXPECT_EQ(MoneyLines(out), (std::vector<int64_t>{2000}));
  // The GO card comes in the same screen as the throw, before the end screen.
  std::vector<std::string> screens = Screens(out);
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_EQ(Count(screens[1], "You Have Passed"), 1);
  EXPECT_EQ(Count(screens[2], kEndOfDay), 1);
}

TEST(TurnLoop, VisitStartingPastGoKeepsTheGoPassOutcome) {
  // A visit cut off right after a throw past GO leaves 21 in the file; the
  // first pass is a GO pass, and the record is not read again after it.
  BoardEnd e = PlayFrom(21, 700, 0, " ntntntn ", {1, 1, 2});  // GO pass to 3, then 4, 5, 7
  EXPECT_EQ(e.result.exitCode, 0);
  EXPECT_EQ(e.position, 7);
  EXPECT_EQ(e.money, 10700);
  EXPECT_EQ(e.drawsLeft, 0u);
  EXPECT_EQ(Count(e.result.lineOutput, "You Have Passed"), 1);
  EXPECT_EQ(Count(e.result.lineOutput, "Throw the Dice"), 3);
  EXPECT_EQ(MoneyLines(e.result.lineOutput), (std::vector<int64_t>{700, 10700, 10700, 10700}));
}

TEST(PassGo, TakesEighteenOffPaysShowsTheCardAndWaitsForOneKey) {
  for (const std::string keys : {"x", ""}) {
    SCOPED_TRACE("keys '" + keys + "'");
    LordDir dir;
    ChildResult r = RunRemote(
        dir.path(),
        [&](FakePlatform& f) {
          AddKeys(f.lineKeys, keys);
          f.onExit = [](std::string& extra) {
            extra = std::to_string(game.daily.position) + " " + std::to_string(game.passStart) + " " +
                    std::to_string(game.daily.moneyOnHand);
          };
        },
        [] {
          DrawBoard();
          game.daily.position = 21;
          game.daily.moneyOnHand = 100;
          PassGo();
        });
    EXPECT_EQ(r.extra, "3 3 10100");
    EXPECT_EQ(r.returned, !keys.empty()) << "returns only after a key";
    TermScreen term;
    term.Feed(r.lineOutput);
    EXPECT_EQ(term.Text(4, 6, 15), "You Have Passed");
    EXPECT_EQ(term.Text(14, 14, 18), "Hit ENTER for card");
    EXPECT_EQ(term.At(18, 14).fg, 14);
  }
}

TEST(DispatchSpecialSquare, GoHasOnlyTheCardPrompt) {
  LordDir dir;
  ChildResult r = RunRemote(
      dir.path(), [](FakePlatform& f) { AddKeys(f.lineKeys, "\r"); },
      [] {
        DrawBoard();
        game.daily.position = 18;
        MoveCursor(14, 14);
        DispatchSpecialSquare();
      });
  EXPECT_TRUE(r.returned);
  TermScreen term;
  term.Feed(r.lineOutput);
  EXPECT_EQ(term.Text(14, 14, 18), "Hit ENTER for card");
  EXPECT_EQ(term.At(14, 14).fg, 11);
}
