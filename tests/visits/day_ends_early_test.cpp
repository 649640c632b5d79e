// Visits that end before the third throw, through RunGame on the fake
// platform: jail and the chest's jail card. Both are orderly ends.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "door/host_player.h"
#include "game/flow/flow.h"
#include "game/records/daily_record.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"

namespace {
struct EarlyEnd {
  const char* name;
  std::string keys;
  std::deque<uint32_t> draws;
  int16_t position;
  int32_t money;
  const char* screenText;
};

class DayEndsEarly : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(DayEndsEarly, RecordsAreWrittenAndTheVisitCounts) {
  const EarlyEnd& c = GetParam();
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.InstallShippedData();
  dir.WriteDropFile("1", 0, TestPlayer{}, 60, 1);
  std::string playerBefore = dir.Read("PLAYER.DAT");
  ChildResult r = RunInChild(
      dir.path(),
      [&](FakePlatform& f) {
        AddKeys(f.lineKeys, c.keys);
        f.draws = c.draws;
        f.hangUpWhenDry = true;
      },
      [] {
        static char arg0[] = "deedcr", arg1[] = "1", arg2[] = ".";
        static char* argv[] = {arg0, arg1, arg2};
        RunGame(3, argv);
      });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.lineOutput.find(c.screenText), std::string::npos);
  EXPECT_NE(r.lineOutput.find("Thanks for using"), std::string::npos);
  EXPECT_FALSE(r.ConsoleHas("Carrier Dropped, returning TO BBS.")) << "the stop is the square's, not a hang-up";
  std::string bytes = dir.Read("DCR.DAT");
  ASSERT_EQ(bytes.size(), kDailyRecordSize);
  DailyRecord d;
  DecodeDailyRecord(reinterpret_cast<const uint8_t*>(bytes.data()), d);
  EXPECT_EQ(d.position, c.position);
  EXPECT_EQ(d.moneyOnHand, c.money);
  EXPECT_EQ(d.visitDay, 22);
  // An orderly end: the caller's LORD record goes back as it came.
  EXPECT_EQ(dir.Read("PLAYER.DAT"), playerBefore);
  std::string drop = dir.Read("INFO.1");
  EXPECT_NE(drop.find("\r\n59\r\n"), std::string::npos) << drop;
}

// Draws: the token at the reload, then per throw the token (when on the
// board), the die, the token after the move, and the square's own draws.
INSTANTIATE_TEST_SUITE_P(
    Visits, DayEndsEarly,
    ::testing::Values(
        // A 6 onto the jail; r = 81 jails; bail 9000 leaves 1000.
        EarlyEnd{"Jail", " n t\r ", {3, 5, 7, 80}, 6, 1000, "jail for the day !!!"},
        // A 6 (spared, r = 11), then a 5 onto the chest; card 1.
        EarlyEnd{"ChestCardOne", " n t\r t\r ", {3, 5, 7, 10, 7, 4, 7, 0}, 11, 1000, "You are escorted to "}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
