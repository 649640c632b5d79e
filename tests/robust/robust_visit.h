// Scripted whole visits of the main sequence on the fake platform, for the
// robustness cases: a LORD directory with two players, the shipped data,
// monsters, a daily file placing the caller, and the keys and draws that
// walk the caller to the squares each script is about.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/host_player.h"
#include "fuzz/visit_checks.h"
#include "game/flow/flow.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "game/squares/squares.h"
#include "platform/dosfile.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"

namespace robust {

inline std::string Monsters(int count, int32_t hitPoints, const std::string& name = "`4Goblin") {
  std::string all;
  for (int i = 0; i < count; ++i) {
    MonsterRecord m;
    m.monsterName = name;
    m.weaponName = "`%club";
    m.monsterGold = 100 + i;
    m.monsterExperience = 10 + i;
    m.monsterHitPoints = hitPoints;
    uint8_t b[kMonsterRecordSize];
    std::memset(b, 0xEE, sizeof b);
    EncodeMonsterRecord(m, b);
    all.append(reinterpret_cast<const char*>(b), kMonsterRecordSize);
  }
  return all;
}

// Today on the fake platform is the 22nd.
inline constexpr int kToday = 22;
// The day of the month on the machine's clock, for visits of the real binary.
inline int RealToday() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_mday;
}

// The caller (record 0 of PLAYER.DAT) and a second player, Bo, who owns
// Castle Stable (square 3) and has the first record of DCR.DAT.
struct Scene {
  LordDir dir;
  TestPlayer ann;
  TestPlayer bo;
  Scene(int position, int32_t money = 10000, int lastVisit = 0) {
    bo.firstName = "Bo";
    bo.lastName = "Baker";
    bo.alias = "`@Bo";
    dir.WritePlayers({ann, bo});
    dir.InstallShippedData();
    std::string props = dir.Read("PROPERTY.DAT");
    SetOwner(props, 3, "Bo Baker", "`@Bo");
    dir.Write("PROPERTY.DAT", props);
    dir.Write("LENEMY.DAT", Monsters(60, 2));
    std::string daily = DailyBytes("Bo Baker", "`@Bo", 20, 7, 777);
    if (position >= 0) daily += DailyBytes("Ann Archer", ann.alias, lastVisit, position, money);
    dir.Write("DCR.DAT", daily);
    dir.Write("DCRDATE.DAT", std::string("\x15\x00\x03", 3));  // counted on the 21st: today advances it
    dir.Write("MAIL1.DAT", std::string("`2A letter from LORD\r\n\x1a", 23));
    dir.WriteDropFile("1", 0, ann, 30, 1);
  }
  VisitCaller Caller() const { return {0, "Ann Archer", ann.alias, "1"}; }
};

// A visit's keys and draws. Every draw is 0 unless a script says otherwise:
// the die shows 1, the token and card colours are 1, the tax draw 1, the
// chest card 1, the dungeon's monster the first of the level.
struct Script {
  const char* name;
  int position;        // the caller's square in DCR.DAT (-1: a new caller)
  const char* keys;    // from the caller, in order
  const char* endsWith;  // what the caller is shown last, when nothing fails
};

// From GO: buy Barak's Outhouse, the luxury tax, rent for Bo's Castle Stable
// (a letter to MAIL1.DAT), then the end of the day.
inline constexpr Script kBuyTaxRent{"BuyTaxRent", 0, " n tyy  t   tn   ", "taken all your turns"};
// From square 14: the dungeon (a fight won), two properties declined, the
// end of the day.
inline constexpr Script kDungeon{"Dungeon", 14, " n t a  tn tn   ", "taken all your turns"};
// From square 10: the community chest's card 1, which ends the visit in jail.
inline constexpr Script kChestJail{"ChestJail", 10, " n t   ", "escorted to "};
// A new caller: DCR.DAT gets a record added, and the day is played.
inline constexpr Script kNewCaller{"NewCaller", -1, " n tn t  tn   ", "taken all your turns"};

inline ChildResult RunScript(const Scene& scene, const Script& script, const std::function<void(FakePlatform&)>& more) {
  (void)scene;
  return RunInChild(
      scene.dir.path(),
      [&](FakePlatform& f) {
        AddKeys(f.lineKeys, script.keys);
        for (int i = 0; i < 200; ++i) f.draws.push_back(0);
        if (more) more(f);
      },
      [] {
        static char arg0[] = "deedcr", arg1[] = "1", arg2[] = ".";
        static char* argv[] = {arg0, arg1, arg2, nullptr};
        RunGame(3, argv);
      });
}

inline bool Has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

inline std::string ConsoleText(const ChildResult& r) {
  std::string s;
  for (const auto& l : r.consoleLog) s += l + "\n";
  return s;
}

// The lines of a text whose lines end in CR LF (a drop file); a last line
// without its CR LF is left out.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0, e;
  while ((e = text.find("\r\n", at)) != std::string::npos) {
    out.push_back(text.substr(at, e - at));
    at = e + 2;
  }
  return out;
}

}  // namespace robust
