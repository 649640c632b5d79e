// Whole visits of the real deedcr on a pseudo-terminal, the caller on the
// line ("FOSSIL", port 1) as a Linux BBS hands a door its caller.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <string>

#include "common/le.h"
#include "door/host_player.h"
#include "game/records/daily_record.h"
#include "tests/support/auto_caller.h"
#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

namespace {
const std::string kDeedcr = std::string(DEED_BUILD_DIR) + "/deedcr";

struct Visit {
  LordDir dir;
  TestPlayer player;
  Visit() {
    TestPlayer second;
    second.firstName = "Bo";
    second.lastName = "Baker";
    second.alias = "`@Bo";
    dir.WritePlayers({player, second});
    dir.InstallShippedData();
    dir.WriteMonsters();
    dir.WriteDropFile("1", 0, player, 30, 1);
  }
  PtyProcess Start() { return PtyProcess({kDeedcr, "1", dir.path()}, dir.path()); }
};

std::vector<DailyRecord> DailyRecords(const LordDir& dir) {
  std::string bytes = dir.Read("DCR.DAT");
  std::vector<DailyRecord> out;
  for (std::size_t at = 0; at + kDailyRecordSize <= bytes.size(); at += kDailyRecordSize) {
    DailyRecord r;
    DecodeDailyRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at), r);
    out.push_back(r);
  }
  return out;
}

}  // namespace

TEST(RealVisit, WholeDayIsPlayedAndStored) {
  Visit v;
  PtyProcess p = v.Start();
  AutoCallerResult r = PlayWholeVisit(p);
  ASSERT_FALSE(r.timedOut) << p.output().substr(p.output().size() > 3000 ? p.output().size() - 3000 : 0);
  EXPECT_EQ(r.exitCode, 0) << p.errors();
  EXPECT_NE(p.output().find("Thanks for using"), std::string::npos);
  // The dice are the binary's own: the day ends after three throws, or
  // earlier in jail or by the chest's jail card.
  const std::string& out = p.output();
  EXPECT_TRUE(out.find("you have taken all your turns for today") != std::string::npos ||
              out.find("jail for the day") != std::string::npos || out.find("You are escorted to ") != std::string::npos);
  auto records = DailyRecords(v.dir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].realName, "Ann Archer");
  EXPECT_EQ(records[0].alias, "`!Ann");
  EXPECT_GE(records[0].position, 1);
  EXPECT_LE(records[0].position, 18);
  // Byte for byte: a new record from zeroed bytes, stamped today, nothing
  // bought and nothing banked by this caller; only position and money vary.
  {
    DailyRecord expected;
    expected.realName = "Ann Archer";
    expected.alias = "`!Ann";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    expected.visitDay = static_cast<int16_t>(local.tm_mday);
    expected.position = records[0].position;
    expected.moneyOnHand = records[0].moneyOnHand;
    expected.gameBank = 0;
    expected.propertyStatus = 5;
    uint8_t bytes[kDailyRecordSize];
    EncodeDailyRecord(expected, bytes);
    EXPECT_EQ(v.dir.Read("DCR.DAT"), std::string(reinterpret_cast<const char*>(bytes), kDailyRecordSize));
  }
  EXPECT_EQ(v.dir.Read("INFO.1").size() > 0, true);
  EXPECT_EQ(v.dir.DropLine("1", 12), "FOSSIL");
  int minutes = std::stoi(v.dir.DropLine("1", 5));
  EXPECT_GE(minutes, 27);
  EXPECT_LE(minutes, 29);
  EXPECT_NE(p.errors().find("De-initializing Async Handler!"), std::string::npos);

  // The same caller again today: refused, and nothing of the record changes.
  std::string before = v.dir.Read("DCR.DAT");
  v.dir.WriteDropFile("1", 0, v.player, 30, 1);
  // Temporaries of drop files left by nodes killed while replacing them:
  // the start removes its own node's only.
  v.dir.Write("INFO.1.$$$Ab3xZ9", "x");
  v.dir.Write("INFO.2.$$$Ab3xZ9", "x");
  PtyProcess again = v.Start();
  ASSERT_TRUE(again.WaitFor("to tired to make the journey")) << again.output();
  again.WaitFor("Press");
  again.Send(" ");
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_EQ(v.dir.Read("DCR.DAT"), before);
  EXPECT_FALSE(v.dir.Exists("INFO.1.$$$Ab3xZ9"));
  EXPECT_TRUE(v.dir.Exists("INFO.2.$$$Ab3xZ9"));
}

TEST(RealVisit, HangUpAtTheTitleSavesTheRecords) {
  Visit v;
  std::string playerBefore = v.dir.Read("PLAYER.DAT");
  PtyProcess p = v.Start();
  ASSERT_TRUE(p.WaitFor("Tap a Key")) << p.errors();
  p.HangUp();
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.errors().find("Carrier Dropped, returning TO BBS."), std::string::npos) << p.errors();
  HostPlayerRecord after = v.dir.Player(0);
  EXPECT_EQ(after.raw[HostField::exitFlagA], 0);
  EXPECT_EQ(after.raw[HostField::exitFlagB], 0);
  // Only the two flags changed in the caller's record; the other record is untouched.
  std::string playerAfter = v.dir.Read("PLAYER.DAT");
  ASSERT_EQ(playerAfter.size(), playerBefore.size());
  for (std::size_t i = 0; i < playerAfter.size(); ++i)
    if (i != HostField::exitFlagA && i != HostField::exitFlagB) {
      ASSERT_EQ(playerAfter[i], playerBefore[i]) << "byte " << i;
    }
  auto records = DailyRecords(v.dir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].position, 18);
  EXPECT_EQ(records[0].moneyOnHand, 10000);
  EXPECT_EQ(v.dir.DropLine("1", 6), "`!Ann");
}

TEST(RealVisit, SighupAtAPromptEndsTheVisitWithTheRecordsWritten) {
  Visit v;
  PtyProcess p = v.Start();
  ASSERT_TRUE(p.WaitFor("Tap a Key"));
  p.Signal(SIGHUP);
  EXPECT_EQ(p.Wait(5000), 0);
  EXPECT_NE(p.errors().find("Carrier Dropped"), std::string::npos);
  EXPECT_EQ(v.dir.Player(0).raw[HostField::exitFlagA], 0);
  EXPECT_EQ(DailyRecords(v.dir).size(), 1u);
}

struct StartFailure {
  const char* name;
  std::vector<std::string> args;  // after the program
  bool removeDrop;
  int recordNumber;
  int exitCode;
  const char* message;  // on the BBS log (stderr)
};

class StartFailures : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartFailures, ReportAndExitCode) {
  const StartFailure& c = GetParam();
  Visit v;
  if (c.removeDrop) v.dir.Remove("INFO.1");
  if (c.recordNumber >= 0) v.dir.WriteDropFile("1", c.recordNumber, v.player, 30, 1);
  std::vector<std::string> argv{kDeedcr};
  for (const auto& a : c.args) argv.push_back(a == "DIR" ? v.dir.path() : a);
  std::string playerBefore = v.dir.Read("PLAYER.DAT");
  PtyProcess p(argv, v.dir.path());
  EXPECT_EQ(p.Wait(), c.exitCode) << p.errors();
  // Before the drop file names the line, the pty is the sysop's console.
  std::string seen = p.errors() + p.output();
  EXPECT_NE(seen.find(c.message), std::string::npos) << seen;
  EXPECT_EQ(v.dir.Read("PLAYER.DAT"), playerBefore);
  EXPECT_FALSE(v.dir.Exists("DCR.DAT"));
}

INSTANTIATE_TEST_SUITE_P(
    RealVisit, StartFailures,
    ::testing::Values(
        StartFailure{"NoParameters", {}, false, -1, 0, "Proper usage for this file is :"},
        StartFailure{"NoDropFile", {"1", "DIR"}, true, -1, 0, "The INFO.* file was ** NOT ** found!!!"},
        StartFailure{"RecordBeyondEnd", {"1", "DIR"}, false, 7, 100, "Runtime error 100 at "}),
    [](const auto& info) { return std::string(info.param.name); });
