// Every way a visit can end, as one table: the exit code, the console line,
// and what PLAYER.DAT, DCR.DAT and INFO.1 hold afterwards.
//
// Rows marked real run the built deedcr on a pty with the caller in line
// mode. The others run the main sequence on the fake platform: F10 (in line
// mode the caller's line is the program's standard input, so no sysop
// keyboard reaches a real run there), the keyboard timeout (180 seconds on
// the fake clock), and the ends that the real binary's dice decide (jail,
// chest card 1, a lost fight, and the missing files that only a landing on
// their square reads), with scripted draws.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <functional>
#include <string>

#include "door/exits.h"
#include "tests/robust/robust_visit.h"
#include "tests/support/auto_caller.h"
#include "tests/support/pty_process.h"

namespace {
using namespace robust;

const std::string kDeedcr = std::string(DEED_BUILD_DIR) + "/deedcr";

// What PLAYER.DAT's record 0 (the caller's) holds afterwards; record 1 is
// always checked to be untouched.
enum class PlayerAfter { Unchanged, FlagsCleared, GameFieldsOnly, HitPointsOne, Missing };
// DCR.DAT afterwards: Bo's record untouched in every row.
enum class DailyAfter { Absent, Unchanged, VisitToday, MoneyIs };
// INFO.1 afterwards.
enum class DropAfter { WrittenBack, MinutesZero, Unchanged };

struct Outcome {
  int exitCode = -1;
  std::string console;  // the BBS log: what the caller never sees
  std::string caller;   // what the caller was sent
};

struct EndRow {
  const char* name;
  bool real;
  int position;  // the caller in DCR.DAT (-1: none yet)
  std::function<void(Scene&)> arrange;
  std::function<Outcome(Scene&)> run;
  int exitCode;
  const char* console;
  PlayerAfter player;
  DailyAfter daily;
  int32_t money;  // for MoneyIs
  DropAfter drop;
};

PtyProcess StartReal(Scene& s, const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> argv = wrapper;
  argv.insert(argv.end(), {kDeedcr, "1", s.dir.path()});
  return PtyProcess(argv, s.dir.path());
}

Outcome Finish(PtyProcess& p, int waitMs = 20000) {
  Outcome o;
  o.exitCode = p.Wait(waitMs);
  o.console = p.errors();
  o.caller = p.output();
  return o;
}

// The real run up to the title, then what the row does there.
std::function<Outcome(Scene&)> AtTitle(std::function<void(PtyProcess&)> act) {
  return [act](Scene& s) {
    PtyProcess p = StartReal(s);
    EXPECT_TRUE(p.WaitFor("Tap a Key")) << p.errors();
    act(p);
    return Finish(p);
  };
}

std::function<Outcome(Scene&)> RealToTheEnd(std::vector<std::string> wrapper = {}) {
  return [wrapper](Scene& s) {
    PtyProcess p = StartReal(s, wrapper);
    PlayWholeVisit(p);
    return Finish(p);
  };
}

std::function<Outcome(Scene&)> Fake(Script script, std::function<void(FakePlatform&)> more = {}) {
  return [script, more](Scene& s) {
    ChildResult r = RunScript(s, script, more);
    EXPECT_FALSE(r.crashed);
    return Outcome{r.exitCode, ConsoleText(r), r.lineOutput};
  };
}

void Remove(Scene& s, const char* file) { s.dir.Remove(file); }

const EndRow kRows[] = {
    {"DaysEnd", true, 0, nullptr,
     [](Scene& s) {
       // The dice are the binary's own: jail or the chest's card 1 may end a
       // day early, so the day is played again (from the same files) until
       // it reaches its end. Each try ends early about one time in five.
       Outcome o;
       for (int attempt = 0; attempt < 8; ++attempt) {
         Scene fresh(0);
         PtyProcess p = StartReal(fresh);
         PlayWholeVisit(p);
         o = Finish(p);
         if (Has(o.caller, "taken all your turns")) {
           for (const char* f : {"PLAYER.DAT", "DCR.DAT", "INFO.1", "PROPERTY.DAT", "DCRDATE.DAT"})
             s.dir.Write(f, fresh.dir.Read(f));
           break;
         }
       }
       EXPECT_TRUE(Has(o.caller, "taken all your turns"));
       return o;
     },
     0, "De-initializing Async Handler!", PlayerAfter::GameFieldsOnly, DailyAfter::VisitToday, 0,
     DropAfter::WrittenBack},
    {"RefusedVisit", true, 5,
     [](Scene& s) {
       std::string d = DailyBytes("Bo Baker", "`@Bo", 20, 7, 777) + DailyBytes("Ann Archer", s.ann.alias, RealToday(), 5, 4321);
       s.dir.Write("DCR.DAT", d);
     },
     [](Scene& s) {
       PtyProcess p = StartReal(s);
       EXPECT_TRUE(p.WaitFor("to tired to make the journey")) << p.errors();
       p.WaitFor("Press");
       p.Send(" ");
       return Finish(p);
     },
     0, "De-initializing Async Handler!", PlayerAfter::Unchanged, DailyAfter::Unchanged, 0, DropAfter::WrittenBack},
    {"TimeLimit", true, 0, [](Scene& s) { s.dir.WriteDropFile("1", 0, s.ann, 0, 1); },
     [](Scene& s) {
       PtyProcess p = StartReal(s);
       return Finish(p);
     },
     0, "(*** Time limit exceeded ***)", PlayerAfter::FlagsCleared, DailyAfter::Unchanged, 0, DropAfter::MinutesZero},
    {"LostCarrier", true, 0, nullptr, AtTitle([](PtyProcess& p) { p.HangUp(); }), 0,
     "Carrier Dropped, returning TO BBS.", PlayerAfter::FlagsCleared, DailyAfter::VisitToday, 0, DropAfter::WrittenBack},
    {"Sighup", true, 0, nullptr, AtTitle([](PtyProcess& p) { p.Signal(SIGHUP); }), 0,
     "Carrier Dropped, returning TO BBS.", PlayerAfter::FlagsCleared, DailyAfter::VisitToday, 0, DropAfter::WrittenBack},
    {"Sigterm", true, 0, nullptr, AtTitle([](PtyProcess& p) { p.Signal(SIGTERM); }), 0,
     "Carrier Dropped, returning TO BBS.", PlayerAfter::FlagsCleared, DailyAfter::VisitToday, 0, DropAfter::WrittenBack},
    {"MissingPlayerFile", true, 0, [](Scene& s) { Remove(s, "PLAYER.DAT"); }, RealToTheEnd(), 2,
     "Runtime error 2 at LoadHostPlayer", PlayerAfter::Missing, DailyAfter::Unchanged, 0, DropAfter::WrittenBack},
    {"MissingPropertyFileAtTheWeeklyReset", true, 0,
     [](Scene& s) {
       Remove(s, "PROPERTY.DAT");
       s.dir.Write("DCRDATE.DAT", std::string("\x01\x00\x08", 3));
     },
     RealToTheEnd(), 2, "Runtime error 2 at PropertyMaintenance", PlayerAfter::Unchanged, DailyAfter::Unchanged, 0,
     DropAfter::WrittenBack},
    // No file may grow: the first write that would (DCRDATE.DAT, made anew)
    // fails, and so does the drop file's, which leaves LORD's INFO.1 whole.
    {"FullDisk", true, 0, [](Scene& s) { Remove(s, "DCRDATE.DAT"); },
     RealToTheEnd({"/bin/sh", "-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\" \"$@\""}), 101,
     "Runtime error 101 at WeeklyCheck (DCRDATE.DAT).", PlayerAfter::Unchanged, DailyAfter::Unchanged, 0,
     DropAfter::Unchanged},
    {"Jail", false, 3, nullptr,
     Fake({"Jail", 3, " n t   ", ""},
          [](FakePlatform& f) {
            f.draws.clear();
            for (int i = 0; i < 50; ++i) f.draws.push_back(80);  // the die 3, the jail's draw 81
          }),
     0, "De-initializing Async Handler!", PlayerAfter::Unchanged, DailyAfter::MoneyIs, 1000, DropAfter::WrittenBack},
    {"ChestCardOne", false, 10, nullptr, Fake(kChestJail), 0, "De-initializing Async Handler!", PlayerAfter::Unchanged,
     DailyAfter::MoneyIs, 1000, DropAfter::WrittenBack},
    {"LostFight", false, 14,
     [](Scene& s) {
       TestPlayer weak = s.ann;
       weak.hitPoints = 2;
       s.dir.WritePlayers({weak, s.bo});
     },
     Fake({"LostFight", 14, " n t a  ", ""}), 0, "De-initializing Async Handler!", PlayerAfter::HitPointsOne,
     DailyAfter::VisitToday, 0, DropAfter::WrittenBack},
    {"F10", false, 0, nullptr,
     Fake({"F10", 0, "", ""}, [](FakePlatform& f) { f.localKeys.push_back({kExtendedKey | kScanF10, 0}); }), 0,
     "De-initializing Async Handler!", PlayerAfter::Unchanged, DailyAfter::VisitToday, 0, DropAfter::WrittenBack},
    {"KeyboardTimeout", false, 0, nullptr,
     Fake({"KeyboardTimeout", 0, " ", ""}, [](FakePlatform& f) { f.hangUpWhenDry = false; }), 0, "Keyboard Timeout!",
     PlayerAfter::FlagsCleared, DailyAfter::VisitToday, 0, DropAfter::WrittenBack},
    {"MissingPropertyFileAtALanding", false, 0, [](Scene& s) { Remove(s, "PROPERTY.DAT"); }, Fake(kBuyTaxRent), 0,
     "PROPERTY.DAT not found!", PlayerAfter::Unchanged, DailyAfter::VisitToday, 0, DropAfter::WrittenBack},
    {"MissingChestFile", false, 10, [](Scene& s) { Remove(s, "COMMCHEST.DAT"); }, Fake(kChestJail), 2,
     "Runtime error 2 at VisitCommunityChest (COMMCHEST.DAT).", PlayerAfter::Unchanged, DailyAfter::VisitToday, 0,
     DropAfter::WrittenBack},
    {"MissingMonsterFile", false, 14, [](Scene& s) { Remove(s, "LENEMY.DAT"); }, Fake(kDungeon), 2,
     "Runtime error 2 at LoadMonster (LENEMY.DAT).", PlayerAfter::Unchanged, DailyAfter::VisitToday, 0,
     DropAfter::WrittenBack},
};

class VisitEnds : public ::testing::TestWithParam<EndRow> {};

TEST_P(VisitEnds, ExitCodeMessageAndFiles) {
  const EndRow& row = GetParam();
  Scene s(row.position);
  if (row.arrange) row.arrange(s);
  const DirSnapshot before = TakeSnapshot(s.dir.path());
  Outcome o = row.run(s);
  const DirSnapshot after = TakeSnapshot(s.dir.path());
  const int today = row.real ? RealToday() : kToday;

  EXPECT_EQ(o.exitCode, row.exitCode) << o.console;
  EXPECT_TRUE(Has(o.console, row.console)) << o.console;
  EXPECT_TRUE(Has(o.console, "De-initializing Async Handler!")) << "the door's exit step ran";
  EXPECT_EQ(CheckVisitFiles(before, after, s.Caller()), "");
  // A DCRDATE.DAT left without its record would stop every later start.
  if (const std::string* date = Find(after, "DCRDATE.DAT")) {
    EXPECT_EQ(date->size(), 3u);
  }
  for (const auto& [name, bytes] : after) EXPECT_EQ(name.find(".$$$"), std::string::npos) << name;

  // PLAYER.DAT
  const std::string* pb = Find(before, "PLAYER.DAT");
  const std::string* pa = Find(after, "PLAYER.DAT");
  if (row.player == PlayerAfter::Missing) {
    EXPECT_EQ(pa, nullptr) << "no PLAYER.DAT is made";
  } else {
    ASSERT_TRUE(pb && pa);
    ASSERT_EQ(pa->size(), pb->size());
    EXPECT_EQ(pa->substr(kHostRecordSize), pb->substr(kHostRecordSize)) << "Bo's record";
    HostPlayerRecord was = s.dir.Player(0);
    std::memcpy(was.raw, pb->data(), kHostRecordSize);
    HostPlayerRecord now = s.dir.Player(0);
    switch (row.player) {
      case PlayerAfter::Unchanged: EXPECT_EQ(pa->substr(0, kHostRecordSize), pb->substr(0, kHostRecordSize)); break;
      case PlayerAfter::FlagsCleared: {
        HostPlayerRecord want = was;
        want.clearExitFlags();
        EXPECT_EQ(std::string(reinterpret_cast<char*>(now.raw), kHostRecordSize),
                  std::string(reinterpret_cast<char*>(want.raw), kHostRecordSize));
        break;
      }
      case PlayerAfter::HitPointsOne: {
        HostPlayerRecord want = was;
        want.setHitPoints(1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(now.raw), kHostRecordSize),
                  std::string(reinterpret_cast<char*>(want.raw), kHostRecordSize));
        break;
      }
      default: break;  // GameFieldsOnly: CheckVisitFiles has seen to it
    }
  }

  // DCR.DAT
  const std::string* db = Find(before, "DCR.DAT");
  const std::string* da = Find(after, "DCR.DAT");
  ASSERT_TRUE(db && da);
  auto recs = DailyRecordsOf(*da);
  ASSERT_GE(recs.size(), 1u);
  EXPECT_EQ(da->substr(0, kDailyRecordSize), db->substr(0, kDailyRecordSize)) << "Bo's record";
  switch (row.daily) {
    case DailyAfter::Absent:
    case DailyAfter::Unchanged: EXPECT_EQ(*da, *db); break;
    case DailyAfter::VisitToday:
    case DailyAfter::MoneyIs:
      ASSERT_EQ(recs.size(), 2u);
      EXPECT_EQ(recs[1].realName, "Ann Archer");
      EXPECT_EQ(recs[1].visitDay, today);
      if (row.daily == DailyAfter::MoneyIs) {
        EXPECT_EQ(recs[1].moneyOnHand, row.money);
      }
      break;
  }

  // INFO.1
  const std::string& dropBefore = *Find(before, "INFO.1");
  const std::string* dropAfter = Find(after, "INFO.1");
  ASSERT_NE(dropAfter, nullptr);
  if (row.drop == DropAfter::Unchanged) {
    EXPECT_EQ(*dropAfter, dropBefore);
  } else {
    auto lines = Lines(*dropAfter);
    ASSERT_EQ(lines.size(), 14u) << *dropAfter;
    EXPECT_EQ(lines[5], s.ann.alias);
    EXPECT_EQ(lines[11], "FOSSIL");
    int minutes = std::stoi(lines[4]);
    if (row.drop == DropAfter::MinutesZero) {
      EXPECT_EQ(minutes, 0);
    } else {
      EXPECT_TRUE(minutes >= 25 && minutes <= 30) << minutes;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VisitEnds, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name) + (info.param.real ? "_real" : "_fake"); });

}  // namespace
