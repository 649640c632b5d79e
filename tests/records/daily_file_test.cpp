// DCR.DAT: the day test, registration, reload and write-back, run in a
// child per case against real files in a temporary LORD directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/le.h"
#include "door/terminal.h"
#include "game/flow/game_state.h"
#include "game/records/daily_file.h"
#include "game/records/daily_record.h"
#include "platform/dosfile.h"
#include "platform/program.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"
#include "tests/support/nodes_at_once.h"
#include "tests/support/term_screen.h"
#include "tests/support/visit.h"

namespace {
constexpr std::size_t kRec = 528;

// A record as the test writes and reads it, by offset, independent of the
// code under test.
struct Rec {
  std::string realName;
  std::string alias = "Someone";
  int16_t visitDay = 1;
  int16_t position = 18;
  int32_t money = 10000;
  int32_t bank = 0;
  int16_t status = 5;
};

// Bytes behind the strings and the reserved bytes carry a pattern, so that
// a write that does not keep them shows.
std::string MakeRecord(const Rec& r, int seed) {
  uint8_t b[kRec];
  for (std::size_t i = 0; i < kRec; ++i) b[i] = static_cast<uint8_t>(0x41 + (i * 7 + seed) % 26);
  PutPString(b, 255, r.realName);
  PutPString(b + 256, 255, r.alias);
  PutI16(b + 512, r.visitDay);
  PutI16(b + 514, r.position);
  PutI32(b + 516, r.money);
  PutI32(b + 522, r.bank);
  PutI16(b + 526, r.status);
  return std::string(reinterpret_cast<char*>(b), kRec);
}

std::string MakeFile(const std::vector<Rec>& recs) {
  std::string s;
  for (std::size_t i = 0; i < recs.size(); ++i) s += MakeRecord(recs[i], static_cast<int>(i));
  return s;
}

Rec ReadRec(const std::string& file, std::size_t index) {
  Rec r;
  if (file.size() < (index + 1) * kRec) return {"<missing>"};
  auto* b = reinterpret_cast<const uint8_t*>(file.data() + index * kRec);
  r.realName = GetPString(b, 255);
  r.alias = GetPString(b + 256, 255);
  r.visitDay = GetI16(b + 512);
  r.position = GetI16(b + 514);
  r.money = GetI32(b + 516);
  r.bank = GetI32(b + 522);
  r.status = GetI16(b + 526);
  return r;
}

void ExpectRec(const Rec& got, const Rec& want) {
  EXPECT_EQ(got.realName, want.realName);
  EXPECT_EQ(got.alias, want.alias);
  EXPECT_EQ(got.visitDay, want.visitDay);
  EXPECT_EQ(got.position, want.position);
  EXPECT_EQ(got.money, want.money);
  EXPECT_EQ(got.bank, want.bank);
  EXPECT_EQ(got.status, want.status);
}

TestPlayer Caller(const std::string& first, const std::string& last, const std::string& alias) {
  TestPlayer p;
  p.firstName = first;
  p.lastName = last;
  p.alias = alias;
  return p;
}

const TestPlayer kAnn = Caller("Ann", "Archer", "`!Ann");

// What the child reports: "dailyIndex scanCount dailyHeld".
void ReportState(std::string& extra) {
  extra = std::to_string(game.dailyIndex) + " " + std::to_string(game.scanCount) + " " +
          std::to_string(game.dailyHeld ? 1 : 0);
}

std::string State(int index, int scanCount, bool held) {
  return std::to_string(index) + " " + std::to_string(scanCount) + " " + std::to_string(held ? 1 : 0);
}

// The start of a visit as the main sequence runs it, with the exit handler's
// write-back installed.
void StartVisit(const TestPlayer& caller, int today) {
  BeginTestVisit(true, caller, false);
  game = GameState{};
  game.today = static_cast<uint16_t>(today);
  InstallExitHandler(FlushOutput);  // the door's exit step sends what is queued
  InstallExitHandler(StoreDailyRecord);
}

// The line that sends the sysop to lordsim fscheck after a read of DCR.DAT
// that no node's own writes explain.
const std::string kCheckTheFileSystem =
    "If no one changed DCR.DAT by hand, this machine does not see what other machines write there: run lordsim "
    "fscheck on the LORD directory";

const Rec kBob{"Bob Baker", "Bobby", 20, 4, 8000, 300, 1};
const Rec kCid{"Cid Cole", "Cidder", 21, 9, -250, 0, 5};
const Rec kDee{"Dee Dunn", "Deedee", 19, 0, 15000, 40, 5};

const std::vector<std::string> kNoFileLines = {"DCR.DAT file does not exist in this directory",
                                                "I am checking for users record in  DCR.DAT file",
                                                "I am creating DCR.DAT"};
const std::vector<std::string> kNewEntryLines = {"I am checking user record against the date",
                                                 "I am checking for users record in  DCR.DAT file",
                                                 "adding you to our records", "im writing a new entry"};
const std::vector<std::string> kOverwriteLines = {"I am checking user record against the date",
                                                  "I am checking for users record in  DCR.DAT file",
                                                  "adding you to our records", " Im writing over an old file"};

struct DayCase {
  const char* name;
  bool fileExists;
  std::vector<Rec> records;
  std::string tail;  // bytes behind the last whole record
  TestPlayer caller;
  int today;
  // Expected.
  bool refused;
  std::vector<std::string> console;
  int dailyIndex;
  int scanCount;
  std::size_t fileSize;
  Rec record;          // at dailyIndex afterwards
  bool sameBytesElse;  // the record's other bytes are those it had (an old record)
};

class DailyFileDays : public ::testing::TestWithParam<DayCase> {};

TEST_P(DailyFileDays, CheckAndRegister) {
  const DayCase& c = GetParam();
  LordDir dir;
  std::string before = MakeFile(c.records) + c.tail;
  if (c.fileExists) dir.Write("DCR.DAT", before);

  ChildResult r = RunInChild(
      dir.path(),
      [](FakePlatform& fake) {
        AddKeys(fake.lineKeys, "x");
        fake.onExit = ReportState;
      },
      [&] {
        StartVisit(c.caller, c.today);
        CheckVisitDay();
        RegisterVisit();
      });

  ASSERT_FALSE(r.crashed);
  EXPECT_EQ(r.consoleLog, c.console);
  std::string after = dir.Read("DCR.DAT");

  if (c.refused) {
    EXPECT_FALSE(r.returned) << "the visit must stop at the refusal";
    EXPECT_EQ(r.exitCode, 0);
    // Not written back: the record may be the caller's visit of today on
    // another node, which goes on changing it.
    EXPECT_EQ(r.extra, State(c.dailyIndex, c.scanCount, false));
    EXPECT_EQ(after, before) << "the refused caller's record is left as it is";
    TermScreen term;
    term.Feed(r.lineOutput);
    EXPECT_EQ(term.RowUtf8(1), "You feel to tired to make the journey through the forest");
    EXPECT_EQ(term.RowUtf8(2), "today. Best you rest up and try again tomorrow " +
                                   std::string(c.caller.alias.substr(2)) + " !!!!");
    EXPECT_EQ(term.RowUtf8(4), "$$$ Press any Key $$$");
    return;
  }

  EXPECT_TRUE(r.returned);
  EXPECT_EQ(r.extra, State(c.dailyIndex, c.scanCount, true));
  ASSERT_EQ(after.size(), c.fileSize);
  ExpectRec(ReadRec(after, c.dailyIndex), c.record);
  std::size_t at = static_cast<std::size_t>(c.dailyIndex) * kRec;
  for (std::size_t i = 0; i < c.records.size(); ++i) {
    if (static_cast<int>(i) != c.dailyIndex) {
      EXPECT_EQ(after.substr(i * kRec, kRec), before.substr(i * kRec, kRec)) << "record " << i << " changed";
    }
  }
  if (c.sameBytesElse) {
    std::string was = before.substr(at, kRec), now = after.substr(at, kRec);
    EXPECT_EQ(now.substr(0, 512), was.substr(0, 512));
    EXPECT_EQ(now.substr(514), was.substr(514));
  } else {
    EXPECT_EQ(after[at + 520], 0);
    EXPECT_EQ(after[at + 521], 0);
  }
}

const Rec kNewAnn{"Ann Archer", "`!Ann", 22, 18, 10000, 0, 5};
const Rec kAnnBefore{"Ann Archer", "`!Ann", 21, 7, 12345, 500, 1};

INSTANTIATE_TEST_SUITE_P(
    States, DailyFileDays,
    ::testing::Values(
        DayCase{"NoFile", false, {}, "", kAnn, 22, false, kNoFileLines, 0, 0, kRec, kNewAnn, false},
        DayCase{"EmptyFile", true, {}, "", kAnn, 22, false, kNewEntryLines, 0, 0, kRec, kNewAnn, false},
        DayCase{"FourthCaller", true, {kBob, kCid, kDee}, "", kAnn, 22, false, kNewEntryLines, 3, 3, 4 * kRec,
                kNewAnn, false},
        DayCase{"ReturningOnAnotherDay", true, {kBob, kAnnBefore, kCid}, "", kAnn, 22, false, kOverwriteLines, 1,
                2, 3 * kRec, {"Ann Archer", "`!Ann", 22, 7, 12345, 500, 1}, true},
        DayCase{"SameDay", true, {kBob, {"Ann Archer", "`!Ann", 22, 7, 12345, 500, 1}}, "", kAnn, 22, true,
                {"I am checking user record against the date"}, 1, 2, 2 * kRec, {}, false},
        // Only the day of the month is kept: the 5th of March and the 5th of
        // April look alike.
        DayCase{"SameDayNumberAMonthLater", true, {{"Ann Archer", "`!Ann", 5, 3, 900, 0, 5}, kBob}, "", kAnn, 5,
                true, {"I am checking user record against the date"}, 0, 1, 2 * kRec, {}, false},
        DayCase{"NamesDifferOnlyInCase", true, {{"ann archer", "lower", 3, 5, 1, 2, 1}}, "", kAnn, 22, false,
                kNewEntryLines, 1, 1, 2 * kRec, kNewAnn, false},
        DayCase{"ChangedAliasKept", true, {{"Ann Archer", "OldName", 3, 11, 4000, 10, 5}}, "", kAnn, 22, false,
                kOverwriteLines, 0, 1, kRec, {"Ann Archer", "OldName", 22, 11, 4000, 10, 5}, true},
        DayCase{"ThousandByteFile", true, {kBob}, std::string(1000 - kRec, '\x5a'), kAnn, 22, false,
                kNewEntryLines, 1, 1, 2 * kRec, kNewAnn, false}),
    [](const ::testing::TestParamInfo<DayCase>& info) { return std::string(info.param.name); });

TEST(DailyFile, EndOfVisitWritesTheGameValuesAtTheCallersRecordKeepingItsNames) {
  LordDir dir;
  std::string before = MakeFile({kBob, {"Ann Archer", "First", 21, 7, 12345, 500, 1}, kCid});
  dir.Write("DCR.DAT", before);
  ChildResult r = RunInChild(dir.path(), nullptr, [&] {
    StartVisit(Caller("Ann", "Archer", "Renamed"), 22);
    CheckVisitDay();
    RegisterVisit();
    ReloadDailyRecord();
    game.daily.position = 13;
    game.daily.moneyOnHand = -40;
    game.daily.gameBank = 70000;
    game.daily.propertyStatus = 1;
    StopProgram(0);
  });
  EXPECT_EQ(r.exitCode, 0);
  std::string after = dir.Read("DCR.DAT");
  ASSERT_EQ(after.size(), before.size());
  ExpectRec(ReadRec(after, 1), {"Ann Archer", "First", 22, 13, -40, 70000, 1});
  EXPECT_EQ(after.substr(0, kRec), before.substr(0, kRec));
  EXPECT_EQ(after.substr(2 * kRec), before.substr(2 * kRec));
  // Bytes behind the names and the reserved bytes are as they were.
  EXPECT_EQ(after.substr(kRec + 12, 500), before.substr(kRec + 12, 500));
  EXPECT_EQ(after.substr(kRec + 520, 2), before.substr(kRec + 520, 2));
}

TEST(DailyFile, StopsBeforeTheCallersRecordIsKnownWriteNothing) {
  LordDir dir;
  std::string before = MakeFile({{"Ann Archer", "`!Ann", 21, 7, 12345, 500, 1}, kBob});
  dir.Write("DCR.DAT", before);
  // Stopped right after the day test, whose search left Bob's record (the
  // last one read) or Ann's in memory, and before the registration.
  for (const TestPlayer& caller : {kAnn, Caller("Eve", "Ember", "Eve")}) {
    ChildResult r = RunInChild(dir.path(), nullptr, [&] {
      StartVisit(caller, 22);
      CheckVisitDay();
      game.daily.moneyOnHand = 1;
      StopProgram(0);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(dir.Read("DCR.DAT"), before) << caller.firstName;
  }
}

// The reload at the first board pass, after a registration, with the file
// changed in between by `replace`.
struct ReloadCase {
  const char* name;
  std::vector<Rec> replacement;  // DCR.DAT during the visit; empty: removed
  std::vector<std::string> console;
  int exitCode;
  bool reachesBoard;              // the reload returned
  int writtenAt;                  // -1: nothing written at the end
};

class DailyFileReload : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(DailyFileReload, NeverWritesAnotherCallersValues) {
  const ReloadCase& c = GetParam();
  LordDir dir;
  dir.Write("DCR.DAT", MakeFile({kBob, {"Ann Archer", "`!Ann", 21, 7, 12345, 500, 1}}));
  std::string during = c.replacement.empty() ? "" : MakeFile(c.replacement);
  ChildResult r = RunInChild(
      dir.path(),
      [](FakePlatform& fake) {
        fake.onExit = [](std::string& extra) {
          extra = game.daily.realName + "|" + std::to_string(game.daily.moneyOnHand);
        };
      },
      [&] {
        StartVisit(kAnn, 22);
        CheckVisitDay();
        RegisterVisit();
        game.daily.moneyOnHand = 999;  // a value of the visit so far
        if (c.replacement.empty())
          ::unlink("DCR.DAT");
        else
          CreateFileWithBytes("DCR.DAT", during);
        ReloadDailyRecord();
        ConsoleLine("board");
        game.daily.moneyOnHand = 4444;
        StopProgram(0);
      });
  EXPECT_EQ(r.exitCode, c.exitCode);
  std::vector<std::string> console = c.console;
  if (c.reachesBoard) console.push_back("board");
  // The registration's lines come first.
  ASSERT_GE(r.consoleLog.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(r.consoleLog.begin() + 4, r.consoleLog.end()), console);
  std::string after = dir.Read("DCR.DAT");
  if (c.replacement.empty()) {
    EXPECT_FALSE(dir.Exists("DCR.DAT"));
    return;
  }
  ASSERT_EQ(after.size(), during.size());
  for (std::size_t i = 0; i < c.replacement.size(); ++i) {
    if (static_cast<int>(i) == c.writtenAt) {
      EXPECT_EQ(ReadRec(after, i).realName, "Ann Archer");
      EXPECT_EQ(ReadRec(after, i).money, 4444);
    } else {
      EXPECT_EQ(after.substr(i * kRec, kRec), during.substr(i * kRec, kRec)) << "record " << i;
    }
  }
  if (!c.reachesBoard) {
    EXPECT_EQ(r.extra, "Ann Archer|999") << "the held values stay on screen";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DailyFileReload,
    ::testing::Values(
        ReloadCase{"Unchanged", {kBob, {"Ann Archer", "`!Ann", 22, 7, 12345, 500, 1}}, {}, 0, true, 1},
        // Another caller where this node wrote its own: a replaced file or
        // an overwrite the file system did not show.
        ReloadCase{"ReplacedWithoutTheCaller",
                   {kCid, kDee},
                   {"DCR.DAT no longer holds your record!", kCheckTheFileSystem},
                   0,
                   false,
                   -1},
        ReloadCase{"ReplacedByAShorterFile", {kCid}, {"DCR.DAT no longer holds your record!"}, 0, false, -1},
        ReloadCase{"ReplacedWithTheCallerElsewhere",
                   {kCid, kDee, {"Ann Archer", "`!Ann", 22, 7, 12345, 500, 1}},
                   {},
                   0,
                   true,
                   2},
        // The write-back finds the file missing as well and says so again.
        ReloadCase{"Removed",
                   {},
                   {"DCR.DAT not found!", "Halting!!!\a", "DCR.DAT not found!", "Halting!!!\a"},
                   0,
                   false,
                   -1}),
    [](const ::testing::TestParamInfo<ReloadCase>& info) { return std::string(info.param.name); });

// Fault injection: the failing operation on DCR.DAT.
const char* faultOperation = "";
int FailOnDailyFile(const char* op, const std::string& path) {
  return std::strcmp(op, faultOperation) == 0 && path.find("DCR.DAT") != std::string::npos ? EIO : 0;
}

TEST(DailyFile, OtherFileErrorsEndWithTheRunTimesReport) {
  struct {
    const char* operation;
    int exitCode;
  } cases[] = {{"read", 100}, {"write", 101}};
  for (const auto& c : cases) {
    LordDir dir;
    std::string before = MakeFile({kBob, {"Ann Archer", "`!Ann", 21, 7, 12345, 500, 1}});
    dir.Write("DCR.DAT", before);
    ChildResult r = RunInChild(dir.path(), nullptr, [&] {
      StartVisit(kAnn, 22);
      faultOperation = c.operation;
      SetFileFaultHook(FailOnDailyFile);
      CheckVisitDay();
      RegisterVisit();
    });
    EXPECT_EQ(r.exitCode, c.exitCode) << c.operation;
    ASSERT_FALSE(r.consoleLog.empty());
    EXPECT_EQ(r.consoleLog.back().rfind("Runtime error " + std::to_string(c.exitCode) + " at ", 0), 0u)
        << r.consoleLog.back();
    EXPECT_EQ(dir.Read("DCR.DAT"), before);
  }
}

// What the lock shows of the records added since the search: a record no
// node writes (bytes counted before they arrived) stops the node before it
// writes anything; another caller's record is simply passed.
TEST(DailyFile, AppendStopsOnARecordNoNodeWritesUnderTheLock) {
  struct Case {
    const char* name;
    std::string added;  // the record another node added since the search
    bool stops;
  };
  const Case cases[] = {
      {"ZerosWhereTheSizeSaysARecordIs", std::string(kRec, '\0'), true},
      {"NoName", MakeRecord({"", "Cidder", 21, 9, 0, 0, 5}, 1), true},
      {"DayZero", MakeRecord({"Cid Cole", "Cidder", 0, 9, 0, 0, 5}, 1), true},
      {"DayThirtyTwo", MakeRecord({"Cid Cole", "Cidder", 32, 9, 0, 0, 5}, 1), true},
      // A throw past GO stands in the record until the GO card is shown: a
      // visit cut off in between leaves squares 19 to 23 (17 and a six).
      {"PastGoOne", MakeRecord({"Cid Cole", "Cidder", 21, 19, 0, 0, 5}, 1), false},
      {"PastGoFive", MakeRecord({"Cid Cole", "Cidder", 21, 23, 0, 0, 5}, 1), false},
      {"SquareTwentyFour", MakeRecord({"Cid Cole", "Cidder", 21, 24, 0, 0, 5}, 1), true},
      {"SquareMinusOne", MakeRecord({"Cid Cole", "Cidder", 21, -1, 0, 0, 5}, 1), true},
      {"AnotherCaller", MakeRecord(kCid, 1), false},
  };
  for (const Case& c : cases) {
    LordDir dir;
    const std::string before = MakeFile({kBob}) + c.added;
    dir.Write("DCR.DAT", before);
    ChildResult r = RunInChild(
        dir.path(), [](FakePlatform& fake) { fake.onExit = ReportState; },
        [&] {
          StartVisit(kAnn, 23);
          game.scanCount = 1;  // the search saw Bob only
          AppendDailyRecord();
          ConsoleLine("appended");
        });
    EXPECT_EQ(r.ConsoleHas("appended"), !c.stops) << c.name;
    EXPECT_EQ(r.ConsoleHas("DCR.DAT record 1, read under the lock, is one no node writes"), c.stops) << c.name;
    EXPECT_EQ(r.ConsoleHas(kCheckTheFileSystem), c.stops) << c.name;
    if (c.stops) {
      EXPECT_EQ(r.exitCode, 0) << c.name;
      EXPECT_EQ(dir.Read("DCR.DAT"), before) << c.name << ": nothing written";
    } else {
      EXPECT_EQ(r.extra, State(2, 2, true)) << c.name;
      EXPECT_EQ(ReadRec(dir.Read("DCR.DAT"), 2).realName, "Ann Archer") << c.name;
    }
  }
}

TEST(DailyFile, AppendTakesTheCallersRecordAddedMeanwhileByAnotherNode) {
  LordDir dir;
  // The search saw Bob only; Ann's visit on another node has added her since.
  dir.Write("DCR.DAT", MakeFile({kBob, {"Ann Archer", "`!Ann", 22, 18, 10000, 0, 5}}));
  ChildResult r = RunInChild(
      dir.path(), [](FakePlatform& fake) { fake.onExit = ReportState; },
      [&] {
        StartVisit(kAnn, 23);
        game.scanCount = 1;
        AppendDailyRecord();
      });
  EXPECT_EQ(r.extra, State(1, 2, true));
  std::string after = dir.Read("DCR.DAT");
  ASSERT_EQ(after.size(), 2 * kRec) << "no second record for the same caller";
  EXPECT_EQ(ReadRec(after, 1).visitDay, 23);
}

// The search found Ann as record 2; by the overwrite the file was replaced
// (a reset of the game, a restore). Her visit goes where she now is, or in as
// a new caller, never over another caller's record or behind the end.
TEST(DailyFile, OverwriteOfAFileReplacedSinceTheSearch) {
  const Rec kAnnThere{"Ann Archer", "`!Ann", 21, 7, 12345, 500, 1};
  const struct {
    const char* name;
    std::vector<Rec> now;
    int writtenAt;
    Rec written;
  } cases[] = {
      {"ShorterWithAnnEarlier", {kBob, kAnnThere}, 1, {"Ann Archer", "`!Ann", 22, 7, 12345, 500, 1}},
      {"SameLengthWithoutAnn", {kCid, kDee, kBob}, 3, {"Ann Archer", "`!Ann", 22, 18, 10000, 0, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LordDir dir;
    dir.Write("DCR.DAT", MakeFile(c.now));
    ChildResult r = RunInChild(
        dir.path(), [](FakePlatform& fake) { fake.onExit = ReportState; },
        [&] {
          StartVisit(kAnn, 22);
          game.scanCount = 3;
          game.scanFound = true;
          OverwriteDailyRecord();
        });
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.consoleLog);
    const std::string after = dir.Read("DCR.DAT");
    ASSERT_EQ(after.size(), std::max<std::size_t>(c.now.size(), c.writtenAt + 1) * kRec);
    ExpectRec(ReadRec(after, c.writtenAt), c.written);
    for (std::size_t i = 0; i < c.now.size(); ++i) {
      if (static_cast<int>(i) != c.writtenAt) {
        EXPECT_EQ(ReadRec(after, i).realName, c.now[i].realName) << i;
      }
    }
    EXPECT_EQ(r.extra.substr(0, r.extra.find(' ')), std::to_string(c.writtenAt));
  }
}

// Several nodes register new callers at the same moment.
TEST(DailyFileRace, NewCallersOnSeveralNodesAtOnceAllKeepTheirRecords) {
  constexpr int kNodes = 8;
  for (bool fileExists : {false, true}) {
    for (int round = 0; round < 5; ++round) {
      LordDir dir;
      if (fileExists) dir.Write("DCR.DAT", MakeFile({kBob}));
      NodesAtOnce nodes;
      ASSERT_NO_FATAL_FAILURE(RunNodesAtOnce(
          dir.path(), kNodes,
          [](int node) {
            BeginTestVisit(false, Caller("Node" + std::to_string(node), "Caller", "N"), false);
            game.today = 22;
          },
          [](int) { RegisterVisit(); }, nodes));
      EXPECT_EQ(nodes.exitCodes, (std::map<int, int>{{0, kNodes}}));

      std::string file = dir.Read("DCR.DAT");
      int first = fileExists ? 1 : 0;
      ASSERT_EQ(file.size(), (first + kNodes) * kRec) << "fileExists " << fileExists << " round " << round;
      if (fileExists) {
        EXPECT_EQ(file.substr(0, kRec), MakeFile({kBob}));
      }
      ASSERT_EQ(nodes.dailyIndexOf.size(), static_cast<std::size_t>(kNodes));
      for (auto [node, index] : nodes.dailyIndexOf)
        EXPECT_EQ(ReadRec(file, index).realName, "Node" + std::to_string(node) + " Caller")
            << "node " << node << " reported record " << index;
    }
  }
}

// One caller on two nodes started together: both pass the day test before
// either has stamped today (the day test runs before the release; in the
// last round of each kind it races as well), and only one may play. The
// other is refused, and the record is the one visit's.
TEST(DailyFileRace, OneCallerOnTwoNodesAtOncePlaysOneVisit) {
  constexpr int kRounds = 12;
  const Rec kAnnYesterday{"Ann Archer", "`!Ann", 21, 7, 12345, 500, 1};
  for (bool fileExists : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      const bool dayTestRaces = round == kRounds - 1;
      LordDir dir;
      if (fileExists) dir.Write("DCR.DAT", MakeFile({kBob, kAnnYesterday}));
      NodesAtOnce nodes;
      ASSERT_NO_FATAL_FAILURE(RunNodesAtOnce(
          dir.path(), 2,
          [&](int) {
            StartVisit(kAnn, 22);
            AddKeys(static_cast<FakePlatform*>(platform)->lineKeys, "x");  // for the refusal's key
            if (!dayTestRaces) CheckVisitDay();
          },
          [&](int) {
            if (dayTestRaces) CheckVisitDay();
            RegisterVisit();
          },
          nodes));
      const std::string where = std::string(fileExists ? "existing" : "new") + " file, round " + std::to_string(round);
      EXPECT_EQ(nodes.exitCodes, (std::map<int, int>{{0, 2}})) << where;
      // Only a node that plays reports; the refused one stops at the refusal.
      EXPECT_EQ(nodes.dailyIndexOf.size(), 1u) << where << ": visits played";
      if (nodes.dailyIndexOf.size() != 1) continue;
      const std::string file = dir.Read("DCR.DAT");
      const int annAt = fileExists ? 1 : 0;
      ASSERT_EQ(file.size(), (annAt + 1) * kRec) << where;
      EXPECT_EQ(nodes.dailyIndexOf.begin()->second, annAt) << where;
      ExpectRec(ReadRec(file, annAt), fileExists ? Rec{"Ann Archer", "`!Ann", 22, 7, 12345, 500, 1}
                                                 : Rec{"Ann Archer", "`!Ann", 22, 18, 10000, 0, 5});
    }
  }
}

// A large file in one read (the stream readers take seconds for tens of MB
// in the sanitizer build).
std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (ssize_t n; done < bytes.size() && (n = ::read(fd, bytes.data() + done, bytes.size() - done)) > 0;)
      done += static_cast<std::size_t>(n);
    bytes.resize(done);
  }
  ::close(fd);
  return bytes;
}

// A DCR.DAT of `count` records, sparse (all-zero records) but for the
// patterned ones given: made in an instant, however many records it holds.
std::string WriteLargeDailyFile(const std::string& path, uint32_t count, const std::map<uint32_t, Rec>& records) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(count) * kRec), 0);
  for (const auto& [index, rec] : records) {
    std::string bytes = MakeRecord(rec, static_cast<int>(index % 26));
    EXPECT_EQ(::pwrite(fd, bytes.data(), kRec, static_cast<off_t>(index) * kRec), static_cast<ssize_t>(kRec));
  }
  ::close(fd);
  return ReadWholeFile(path);
}

// Beyond 32,768 and 65,536 records a record number no longer fits 16 bits:
// a whole visit must still read and write the caller's own record and leave
// every other byte of the file alone.
TEST(DailyFileLarge, WholeVisitWritesOnlyTheCallersRecordPast65536) {
  constexpr uint32_t kCount = 70010;
  const Rec kAnnThere{"Ann Archer", "`!Ann", 21, 7, 12345, 500, 1};
  struct {
    const char* name;
    bool returning;  // Ann is record 70,000; otherwise she is new
    uint32_t writtenAt;
    Rec stored;  // after the visit, which moved to square 13 with -40 on hand
  } cases[] = {
      {"returning", true, 70000, {"Ann Archer", "`!Ann", 22, 13, -40, 500, 1}},
      {"new", false, kCount, {"Ann Archer", "`!Ann", 22, 13, -40, 0, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LordDir dir;
    // Other callers where a 16-bit number of record 70,000 or 70,010 points.
    std::map<uint32_t, Rec> records = {{0, kBob}, {4464, kCid}, {4474, kDee}, {65535, kCid}, {65536, kDee}};
    if (c.returning) records[70000] = kAnnThere;
    const std::string before = WriteLargeDailyFile(dir.File("DCR.DAT"), kCount, records);
    ChildResult r = RunInChild(dir.path(), [](FakePlatform& fake) { fake.onExit = ReportState; }, [&] {
      StartVisit(kAnn, 22);
      CheckVisitDay();
      RegisterVisit();
      ReloadDailyRecord();
      game.daily.position = 13;
      game.daily.moneyOnHand = -40;
      StopProgram(0);
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.ConsoleHas("DCR.DAT no longer holds your record!"));
    EXPECT_EQ(r.extra, State(static_cast<int>(c.writtenAt), static_cast<int>(c.returning ? c.writtenAt + 1 : kCount), true));
    const std::string after = ReadWholeFile(dir.File("DCR.DAT"));
    ASSERT_EQ(after.size(), (c.returning ? kCount : kCount + 1) * kRec);
    const std::size_t at = static_cast<std::size_t>(c.writtenAt) * kRec;
    ExpectRec(ReadRec(after, c.writtenAt), c.stored);
    EXPECT_TRUE(after.compare(0, at, before, 0, at) == 0) << "a record before the caller's changed";
    if (c.returning) {
      EXPECT_TRUE(after.compare(at + kRec, std::string::npos, before, at + kRec, std::string::npos) == 0)
          << "a record after the caller's changed";
    }
  }
}

// Names longer than a record keeps: the first and last name from the drop
// file make 300 characters, of which the record holds 255.
TEST(DailyFile, RealNameOfThreeHundredCharactersIsFoundAgain) {
  const TestPlayer longName = Caller(std::string(200, 'F'), std::string(99, 'L'), "Long");
  const std::string stored = (std::string(200, 'F') + " " + std::string(99, 'L')).substr(0, 255);
  LordDir dir;
  dir.Write("DCR.DAT", MakeFile({kBob}));
  ChildResult first = RunInChild(dir.path(), nullptr, [&] {
    StartVisit(longName, 22);
    CheckVisitDay();
    RegisterVisit();
    ReloadDailyRecord();
    game.daily.moneyOnHand = 777;
    StopProgram(0);
  });
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_FALSE(first.ConsoleHas("DCR.DAT no longer holds your record!"));
  std::string after = dir.Read("DCR.DAT");
  ASSERT_EQ(after.size(), 2 * kRec);
  EXPECT_EQ(ReadRec(after, 1).realName, stored);
  EXPECT_EQ(ReadRec(after, 1).money, 777);

  ChildResult second = RunInChild(
      dir.path(), [](FakePlatform& fake) { AddKeys(fake.lineKeys, "x"); },
      [&] {
        StartVisit(longName, 22);
        CheckVisitDay();
        RegisterVisit();
      });
  EXPECT_FALSE(second.returned) << "a second visit on the same day is refused";
  EXPECT_EQ(second.consoleLog, std::vector<std::string>{"I am checking user record against the date"});
  const std::string again = dir.Read("DCR.DAT");
  EXPECT_EQ(again.size(), after.size()) << "no record added by the second visit";
  EXPECT_TRUE(again == after);
}

// An open that fails for another reason than a missing file (permission
// denied) gives the same console line and exit as a missing one.
int failOpenNumber = 0;  // which open of DCR.DAT is refused, from 1
int opensSeen = 0;
int RefuseOneOpen(const char* op, const std::string& path) {
  if (std::strcmp(op, "open") != 0 || path.find("DCR.DAT") == std::string::npos) return 0;
  return ++opensSeen == failOpenNumber ? EACCES : 0;
}

TEST(DailyFile, RefusedOpenGivesTheMissingFilesLineAndExit) {
  struct {
    const char* name;
    int refusedOpen;  // 1: the day test; 4: the reload (after the registration's read and write)
    std::vector<std::string> console;
    bool reachesBoard;
  } cases[] = {
      {"day test", 1, {"DCR.DAT file does not exist in this directory", "I am checking for users record in  DCR.DAT file",
                       "adding you to our records", " Im writing over an old file"}, true},
      {"reload", 4, {"I am checking user record against the date", "I am checking for users record in  DCR.DAT file",
                     "adding you to our records", " Im writing over an old file", "DCR.DAT not found!",
                     "Halting!!!\a"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LordDir dir;
    dir.Write("DCR.DAT", MakeFile({kBob, {"Ann Archer", "`!Ann", 21, 7, 12345, 500, 1}}));
    ChildResult r = RunInChild(dir.path(), nullptr, [&] {
      StartVisit(kAnn, 22);
      failOpenNumber = c.refusedOpen;
      SetFileFaultHook(RefuseOneOpen);
      CheckVisitDay();
      RegisterVisit();
      ReloadDailyRecord();
      ConsoleLine("board");
      StopProgram(0);
    });
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> console = c.console;
    if (c.reachesBoard) console.push_back("board");
    EXPECT_EQ(r.consoleLog, console);
    EXPECT_EQ(ReadRec(dir.Read("DCR.DAT"), 1).visitDay, 22);
  }
}

TEST(DailyRecord, FieldsGoToTheirOffsetsAndOtherBytesStay) {
  std::string bytes = MakeRecord({"Ann Archer", "`!Ann", 21, 7, 12345, 500, 1}, 3);
  DailyRecord rec;
  DecodeDailyRecord(reinterpret_cast<const uint8_t*>(bytes.data()), rec);
  EXPECT_EQ(rec.realName, "Ann Archer");
  EXPECT_EQ(rec.alias, "`!Ann");
  EXPECT_EQ(rec.moneyOnHand, 12345);
  rec.realName = "Al";  // shorter: the old characters behind it stay
  rec.visitDay = 31;
  rec.position = 0;
  rec.moneyOnHand = -2;
  rec.gameBank = 0x01020304;
  rec.propertyStatus = -1;
  uint8_t out[kRec];
  EncodeDailyRecord(rec, out);
  std::string want = bytes;
  want[0] = 2;
  want[1] = 'A';
  want[2] = 'l';
  const char fields[] = {31, 0, 0, 0, '\xfe', '\xff', '\xff', '\xff'};
  want.replace(512, 8, fields, 8);
  const char bank[] = {4, 3, 2, 1, '\xff', '\xff'};
  want.replace(522, 6, bank, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), kRec), want);
  EXPECT_EQ(std::memcmp(rec.raw, out, kRec), 0);
}
}  // namespace

// A debit written through before its effect, when the caller's record is no
// longer where it was (the game reset during the visit): nothing is written,
// and the visit stops before the effect, with the money as it was.
TEST(DailyFile, WriteThroughOverARecordNoLongerTheCallersStopsBeforeTheEffect) {
  struct Case {
    const char* name;
    std::vector<Rec> during;
    bool pointsToTheCheck;  // another caller's record stands at the number
  };
  const Case cases[] = {{"emptied", {}, false}, {"another caller at the number", {kBob, kCid}, true}};
  for (const auto& [name, during, pointsToTheCheck] : cases) {
    LordDir dir;
    dir.Write("DCR.DAT", MakeFile({kBob, {"Ann Archer", "`!Ann", 21, 7, 12345, 500, 1}}));
    ChildResult r = RunInChild(
        dir.path(),
        [](FakePlatform& fake) {
          fake.onExit = [](std::string& extra) { extra = std::to_string(game.daily.moneyOnHand); };
        },
        [&] {
          StartVisit(kAnn, 22);
          CheckVisitDay();
          RegisterVisit();
          ReloadDailyRecord();
          dir.Write("DCR.DAT", MakeFile(during));
          const DailyRecord unpaid = game.daily;
          game.daily.moneyOnHand -= 1500;
          WriteDailyRecordThrough(unpaid);
          ConsoleLine("the effect");
          StopProgram(0);
        });
    EXPECT_EQ(r.exitCode, 0) << name;
    EXPECT_TRUE(r.ConsoleHas("DCR.DAT no longer holds your record! It was not saved.")) << name;
    EXPECT_EQ(r.ConsoleHas(kCheckTheFileSystem), pointsToTheCheck) << name;
    EXPECT_FALSE(r.ConsoleHas("the effect")) << name;
    EXPECT_EQ(r.extra, "12345") << name;
    EXPECT_EQ(dir.Read("DCR.DAT"), MakeFile(during)) << name;
  }
}
