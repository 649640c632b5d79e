// Runs one special square in a child process with scripted keys and draws,
// and brings back the balances and LORD fields the squares change.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "game/flow/game_state.h"
#include "platform/program.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"
#include "tests/support/visit.h"

struct SquareValues {
  int32_t onHand = 0, gameBank = 0, lordBank = 0, gold = 0, experience = 0;
  int hitPoints = 0, charm = 0, forestFights = 0, horse = 0, weirdEvent = 0;
  bool fairy = false;
};

inline std::string ReportSquareValues() {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d %d %d %d", game.daily.moneyOnHand, game.daily.gameBank,
                hostPlayer.bank(), hostPlayer.gold(), hostPlayer.experience(), hostPlayer.hitPoints(),
                hostPlayer.charm(), hostPlayer.forestFights(), hostPlayer.horse(), hostPlayer.weirdEvent(),
                dropInfo.hasFairy ? 1 : 0);
  return buf;
}

inline SquareValues ParseSquareValues(const std::string& extra) {
  SquareValues v;
  int fairy = 0;
  std::sscanf(extra.c_str(), "%d %d %d %d %d %d %d %d %d %d %d", &v.onHand, &v.gameBank, &v.lordBank, &v.gold,
              &v.experience, &v.hitPoints, &v.charm, &v.forestFights, &v.horse, &v.weirdEvent, &fairy);
  v.fairy = fairy != 0;
  return v;
}

struct SquareStart {
  TestPlayer player;
  int32_t onHand = 5000;
  int32_t gameBank = 0;
  int16_t position = 0;
  std::string keys;
  std::vector<uint32_t> draws;              // raw draws, taken mod the range
  std::function<void()> prepare = nullptr;  // further globals, set in the child
};

struct SquareRun {
  ChildResult result;
  SquareValues values;
  // The door layer cut the visit short (a wait outlasted the key script).
  bool CutShort() const {
    return result.ConsoleHas("Carrier Dropped, returning TO BBS.") || result.ConsoleHas("Keyboard Timeout!") ||
           result.ConsoleHas("(*** Time limit exceeded ***)");
  }
  // The square ended the visit itself with exit code 0.
  bool OwnStop() const { return !result.returned && !result.crashed && result.exitCode == 0 && !CutShort(); }
};

inline SquareRun RunSquare(const std::string& dir, const SquareStart& s, void (*visit)()) {
  SquareRun run;
  run.result = RunInChild(
      dir,
      [&](FakePlatform& fake) {
        AddKeys(fake.lineKeys, s.keys);
        fake.draws.assign(s.draws.begin(), s.draws.end());
        fake.onExit = [](std::string& extra) { extra = ReportSquareValues(); };
      },
      [&] {
        BeginTestVisit(true, s.player);
        game.daily.realName = s.player.firstName + " " + s.player.lastName;
        game.daily.alias = s.player.alias;
        game.daily.moneyOnHand = s.onHand;
        game.daily.gameBank = s.gameBank;
        game.daily.position = s.position;
        hostPlayer.setForestFights(2);
        hostPlayer.setHorse(0);
        hostPlayer.setWeirdEvent(0);
        dropInfo.hasFairy = false;
        if (s.prepare) s.prepare();
        // The caller's bytes wait in the line buffer until a flush point.
        InstallExitHandler([] { FlushOutput(); });
        visit();
        FlushOutput();
      });
  run.values = ParseSquareValues(run.result.extra);
  return run;
}

// True when the caller was sent this text (colour codes and cursor moves apart).
inline bool CallerSaw(const ChildResult& r, const std::string& text) {
  return r.lineOutput.find(text) != std::string::npos;
}
