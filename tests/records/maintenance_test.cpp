// DCRDATE.DAT's day count and the weekly freeing of every property.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/le.h"
#include "door/terminal.h"
#include "game/flow/game_state.h"
#include "game/records/daily_file.h"
#include "game/records/daily_record.h"
#include "game/records/maintenance.h"
#include "platform/dosfile.h"
#include "platform/program.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"
#include "tests/support/nodes_at_once.h"
#include "tests/support/term_screen.h"
#include "tests/support/visit.h"

namespace {
constexpr std::size_t kProp = 780;

struct Prop {
  std::string name;
  int32_t cost;
  std::string ownerRealName;
  std::string ownerAlias;
  int32_t rent;
  int16_t status;
  int16_t square;
};

std::string MakeProperty(const Prop& p, int seed) {
  uint8_t b[kProp];
  for (std::size_t i = 0; i < kProp; ++i) b[i] = static_cast<uint8_t>(0x61 + (i * 5 + seed) % 26);
  PutPString(b, 255, p.name);
  PutI32(b + 256, p.cost);
  PutPString(b + 260, 255, p.ownerRealName);
  PutPString(b + 516, 255, p.ownerAlias);
  PutI32(b + 772, p.rent);
  PutI16(b + 776, p.status);
  PutI16(b + 778, p.square);
  return std::string(reinterpret_cast<char*>(b), kProp);
}

Prop ReadProperty(const std::string& file, std::size_t n) {
  auto* b = reinterpret_cast<const uint8_t*>(file.data() + n * kProp);
  return {GetPString(b, 255), GetI32(b + 256), GetPString(b + 260, 255), GetPString(b + 516, 255),
          GetI32(b + 772),    GetI16(b + 776), GetI16(b + 778)};
}

const std::vector<Prop> kOwned = {
    {"Barak's Outhouse", 1500, "Ann Archer", "`!Ann", 430, 1, 1},
    {"Castle Stable", 2100, "No-one", "No-one", 520, 5, 3},
    {"The Inn", 11000, "Bob Baker", "Bobby", 735, 1, 17},
};

std::string PropertyFile(const std::vector<Prop>& props) {
  std::string s;
  for (std::size_t i = 0; i < props.size(); ++i) s += MakeProperty(props[i], static_cast<int>(i));
  return s;
}

std::string DateRecord(int16_t lastDay, uint8_t dayCount) {
  uint8_t b[3];
  PutI16(b, lastDay);
  b[2] = dayCount;
  return std::string(reinterpret_cast<char*>(b), 3);
}

// Every record is for sale and nothing else in the file moved.
void ExpectAllFreed(const std::string& before, const std::string& after) {
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t n = 0; n < before.size() / kProp; ++n) {
    Prop was = ReadProperty(before, n), now = ReadProperty(after, n);
    EXPECT_EQ(now.name, was.name);
    EXPECT_EQ(now.cost, was.cost);
    EXPECT_EQ(now.rent, was.rent);
    EXPECT_EQ(now.square, was.square);
    EXPECT_EQ(now.ownerRealName, "No-one");
    EXPECT_EQ(now.ownerAlias, "No-one");
    EXPECT_EQ(now.status, 5);
    EXPECT_EQ(after.substr(n * kProp, 260), before.substr(n * kProp, 260)) << "record " << n;
    EXPECT_EQ(after.substr(n * kProp + 772, 4), before.substr(n * kProp + 772, 4)) << "record " << n;
  }
}

void StartCheck(int today) {
  BeginTestVisit(true, TestPlayer{}, false);
  game = GameState{};
  game.today = static_cast<uint16_t>(today);
  InstallExitHandler(FlushOutput);  // the door's exit step sends what is queued
}

enum class Outcome { Nothing, Advanced, Maintenance, RunError };

struct WeekCase {
  const char* name;
  bool dateFileExists;
  std::string dateFile;
  int today;
  std::vector<Prop> properties;
  bool propertyFileExists;
  // Expected.
  Outcome outcome;
  std::string dateAfter;
  int exitCode;
};

class WeeklyCheckCases : public ::testing::TestWithParam<WeekCase> {};

TEST_P(WeeklyCheckCases, CountsDaysAndFreesThePropertiesAfterSeven) {
  const WeekCase& c = GetParam();
  LordDir dir;
  if (c.dateFileExists) dir.Write("DCRDATE.DAT", c.dateFile);
  std::string propsBefore = PropertyFile(c.properties);
  if (c.propertyFileExists) dir.Write("PROPERTY.DAT", propsBefore);

  ChildResult r = RunInChild(dir.path(), nullptr, [&] {
    StartCheck(c.today);
    WeeklyCheck();
    StopProgram(0);
  });
  ASSERT_FALSE(r.crashed);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(dir.Read("DCRDATE.DAT"), c.dateAfter);
  EXPECT_EQ(r.ConsoleHas("DCRDATE.DAT has been updated"), c.outcome == Outcome::Advanced);
  EXPECT_FALSE(r.ConsoleHas("PROPERTY.DAT not found!"));

  TermScreen term;
  term.Feed(r.lineOutput);
  switch (c.outcome) {
    case Outcome::Nothing:
    case Outcome::Advanced:
      EXPECT_EQ(r.lineOutput, "");
      EXPECT_EQ(dir.Read("PROPERTY.DAT"), propsBefore);
      break;
    case Outcome::RunError:
      ASSERT_FALSE(r.consoleLog.empty());
      EXPECT_EQ(r.consoleLog.back().rfind("Runtime error " + std::to_string(c.exitCode) + " at ", 0), 0u)
          << r.consoleLog.back();
      EXPECT_EQ(dir.Read("PROPERTY.DAT"), propsBefore);
      break;
    case Outcome::Maintenance: {
      ExpectAllFreed(propsBefore, dir.Read("PROPERTY.DAT"));
      EXPECT_EQ(r.sleeps, (std::vector<uint64_t>{2000, 2000, 2000, 1000}));
      EXPECT_EQ(term.RowUtf8(1), "Please wait doing Property maintenance....");
      int next;  // the row after the record display
      if (c.properties.empty()) {
        EXPECT_EQ(term.RowUtf8(2), "cutting lawn.....");
        EXPECT_EQ(term.RowUtf8(3), "Painting the deck........");
        next = 5;
      } else {
        std::size_t last = c.properties.size() - 1;
        EXPECT_EQ(term.RowUtf8(2), "Record number: " + std::to_string(last));
        EXPECT_EQ(term.RowUtf8(3), "Property Name: " + c.properties[last].name);
        EXPECT_EQ(term.RowUtf8(4), "Owners Real Name: No-one");
        EXPECT_EQ(term.RowUtf8(5), "Owners Alias: No-one");
        next = 6;
      }
      EXPECT_EQ(term.RowUtf8(next), "Finished doing maintenance......");
      EXPECT_EQ(term.RowUtf8(next + 1), "Woa........");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Days, WeeklyCheckCases,
    ::testing::Values(
        WeekCase{"FirstStartEver", false, "", 22, kOwned, true, Outcome::Nothing, DateRecord(22, 1), 0},
        // Also the same day number a month later: only the day is kept.
        WeekCase{"SameDay", true, DateRecord(22, 3), 22, kOwned, true, Outcome::Nothing, DateRecord(22, 3), 0},
        WeekCase{"NewDayAtSeven", true, DateRecord(21, 7), 22, kOwned, true, Outcome::Advanced, DateRecord(22, 8),
                 0},
        WeekCase{"EightOnTheSameDay", true, DateRecord(22, 8), 22, kOwned, true, Outcome::Maintenance,
                 DateRecord(22, 1), 0},
        WeekCase{"AboveEight", true, DateRecord(3, 12), 22, kOwned, true, Outcome::Maintenance, DateRecord(22, 1),
                 0},
        WeekCase{"EmptyPropertyFile", true, DateRecord(21, 8), 22, {}, true, Outcome::Maintenance,
                 DateRecord(22, 1), 0},
        WeekCase{"PropertyFileMissing", true, DateRecord(21, 8), 22, {}, false, Outcome::RunError,
                 DateRecord(21, 8), 2},
        WeekCase{"DateFileShorterThanARecord", true, std::string("\x16\x00", 2), 22, kOwned, true,
                 Outcome::RunError, std::string("\x16\x00", 2), 100}),
    [](const ::testing::TestParamInfo<WeekCase>& info) { return std::string(info.param.name); });

// A purchase on another node holds its record's lock while it re-reads and
// writes it; the maintenance waits for it and then frees that record too.
TEST(PropertyMaintenance, WaitsForAPurchaseInProgressAndFreesWhatItBought) {
  LordDir dir;
  dir.Write("DCRDATE.DAT", DateRecord(22, 8));
  std::string before = PropertyFile(kOwned);
  dir.Write("PROPERTY.DAT", before);

  RecordFile purchase;
  ASSERT_EQ(purchase.Open(dir.File("PROPERTY.DAT"), FileAccess::ReadWrite, kProp), 0);
  ASSERT_EQ(purchase.LockRecords(1, 1, true), 0);

  ChildResult r;
  std::thread node([&] {
    r = RunInChild(dir.path(), nullptr, [] {
      StartCheck(22);
      WeeklyCheck();
      StopProgram(0);
    });
  });
  ::usleep(300000);
  EXPECT_EQ(dir.Read("DCRDATE.DAT"), DateRecord(22, 8)) << "the pass went on under the purchase's lock";
  // Read through the locked file: closing any other descriptor of it here
  // would drop this process's lock.
  uint8_t first[kProp];
  ASSERT_EQ(purchase.Read(first), 0);
  EXPECT_EQ(ReadProperty(std::string(reinterpret_cast<char*>(first), kProp), 0).ownerRealName, "Ann Archer");
  std::string bought = MakeProperty({"Castle Stable", 2100, "Eve Ember", "Eve", 520, 1, 3}, 1);
  ASSERT_EQ(purchase.Seek(1), 0);
  ASSERT_EQ(purchase.Write(reinterpret_cast<const uint8_t*>(bought.data())), 0);
  purchase.Unlock(1, 1);
  purchase.Close();
  node.join();

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(dir.Read("DCRDATE.DAT"), DateRecord(22, 1));
  ExpectAllFreed(before, dir.Read("PROPERTY.DAT"));
}

// A caller who stops reading while the records are shown, on a file whose
// pass shows more than the line's buffer holds: the pass is whole all the
// same (every property freed, the week begun again) when the visit ends.
TEST(PropertyMaintenance, ACallerWhoStopsReadingLeavesThePassWhole) {
  std::vector<Prop> many;
  for (int i = 0; i < 60; ++i) many.push_back(kOwned[i % 3]);
  const std::string before = PropertyFile(many);
  auto body = [] {
    StartCheck(22);
    WeeklyCheck();
    StopProgram(0);
  };
  // Where the first record is shown, from a caller who reads it all.
  LordDir reads;
  reads.Write("DCRDATE.DAT", DateRecord(22, 8));
  reads.Write("PROPERTY.DAT", before);
  const ChildResult all = RunInChild(reads.path(), nullptr, body);
  const std::size_t shown = all.lineOutput.find("Record number: ");
  ASSERT_NE(shown, std::string::npos);

  LordDir dir;
  dir.Write("DCRDATE.DAT", DateRecord(22, 8));
  dir.Write("PROPERTY.DAT", before);
  ChildResult r = RunInChild(dir.path(), [&](FakePlatform& f) {
    f.hangUpWhenDry = false;
    f.lineTakesAtMost = shown;
  }, body);
  ASSERT_FALSE(r.crashed);
  EXPECT_LT(r.lineOutput.size(), all.lineOutput.size()) << "the caller read it all";
  EXPECT_EQ(dir.Read("DCRDATE.DAT"), DateRecord(22, 1));
  ExpectAllFreed(before, dir.Read("PROPERTY.DAT"));
}

// Nodes may start together on a new LORD directory: while one makes
// DCRDATE.DAT, another must find it missing (and make it too) or whole,
// never empty or short, which stops that node with a read error. The file
// is looked at before every file operation of the first node.
TEST(WeeklyCheck, ADateFileBeingMadeIsNeverSeenIncomplete) {
  LordDir dir;
  dir.Write("PROPERTY.DAT", PropertyFile(kOwned));
  ChildResult r = RunInChild(dir.path(), nullptr, [] {
    StartCheck(22);
    SetFileFaultHook([](const char*, const std::string&) {
      struct stat st;
      if (::stat("DCRDATE.DAT", &st) == 0 && st.st_size != 3) std::_Exit(99);
      return 0;
    });
    WeeklyCheck();
    SetFileFaultHook(nullptr);
    StopProgram(0);
  });
  EXPECT_EQ(r.exitCode, 0) << "99: DCRDATE.DAT was there but not whole";
  EXPECT_EQ(dir.Read("DCRDATE.DAT"), DateRecord(22, 1));
}
// Nodes started in the same instant on a new LORD directory: each makes
// the files it finds missing, and none may read the other's half made: every
// node gets through the weekly check and keeps its own DCR.DAT record.
TEST(NewDirectory, NodesStartingTogetherEachReadWholeFilesAndKeepTheirRecord) {
  constexpr int kNodes = 32;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    LordDir dir;
    dir.Write("PROPERTY.DAT", PropertyFile(kOwned));
    NodesAtOnce nodes;
    ASSERT_NO_FATAL_FAILURE(RunNodesAtOnce(
        dir.path(), kNodes,
        [](int node) {
          TestPlayer caller{"Node" + std::to_string(node), "Caller", "N"};
          BeginTestVisit(true, caller, false);
          game = GameState{};
          game.today = 22;
        },
        [](int) {
          WeeklyCheck();
          CheckVisitDay();
          RegisterVisit();
        },
        nodes));
    EXPECT_EQ(nodes.exitCodes, (std::map<int, int>{{0, kNodes}})) << "exit code -> nodes (100: DCRDATE.DAT read short)";

    EXPECT_EQ(dir.Read("DCRDATE.DAT"), DateRecord(22, 1));
    std::string daily = dir.Read("DCR.DAT");
    ASSERT_EQ(daily.size(), kNodes * kDailyRecordSize) << "one record for each node, none lost";
    ASSERT_EQ(nodes.dailyIndexOf.size(), static_cast<std::size_t>(kNodes));
    for (auto [node, index] : nodes.dailyIndexOf) {
      DailyRecord r;
      DecodeDailyRecord(reinterpret_cast<const uint8_t*>(daily.data()) + index * kDailyRecordSize, r);
      EXPECT_EQ(r.realName, "Node" + std::to_string(node) + " Caller") << "record " << index;
    }
    // Nothing left behind but the files themselves.
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.path().c_str())) {
      while (dirent* e = ::readdir(d)) names.insert(e->d_name);
      ::closedir(d);
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "DCR.DAT", "DCRDATE.DAT", "PROPERTY.DAT"}));
  }
}
}  // namespace
