// Small PROPERTY.DAT fixtures written byte by byte, and the run of one piece
// of game code for a caller on the line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/le.h"
#include "door/dropfile.h"
#include "game/flow/game_state.h"
#include "game/property/property.h"
#include "platform/program.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"
#include "tests/support/visit.h"

struct PropertyFixture {
  int16_t square = 1;
  std::string name = "Barak's Outhouse";
  int32_t cost = 1500;
  int32_t rent = 430;
  int16_t status = 5;
  std::string ownerRealName = "No-one";
  std::string ownerAlias = "No-one";
};

// One record at the documented offsets; the bytes behind the strings carry a
// pattern (varied by `salt`) so that a write that disturbs them shows.
inline std::string PropertyBytes(const PropertyFixture& p, int salt = 0) {
  uint8_t b[780];
  for (int i = 0; i < 780; ++i) b[i] = static_cast<uint8_t>(0x41 + (i * 13 + salt * 7) % 57);
  PutPString(b + 0, 255, p.name);
  PutI32(b + 256, p.cost);
  PutPString(b + 260, 255, p.ownerRealName);
  PutPString(b + 516, 255, p.ownerAlias);
  PutI32(b + 772, p.rent);
  PutI16(b + 776, p.status);
  PutI16(b + 778, p.square);
  return std::string(reinterpret_cast<const char*>(b), 780);
}

inline std::string PropertyFile(const std::vector<PropertyFixture>& records) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) out += PropertyBytes(records[i], static_cast<int>(i));
  return out;
}

inline PropertyRecord RecordAt(const std::string& file, std::size_t index) {
  PropertyRecord r;
  if (file.size() >= (index + 1) * 780) DecodePropertyRecord(reinterpret_cast<const uint8_t*>(file.data() + index * 780), r);
  return r;
}

// The caller Ann Archer ("`!Ann", PLAYER.DAT record 0) and the owner Bo Baker
// ("`@Bo", record 1).
inline TestPlayer Ann() { return TestPlayer{}; }
inline TestPlayer Bo() {
  TestPlayer p;
  p.firstName = "Bo";
  p.lastName = "Baker";
  p.alias = "`@Bo";
  return p;
}

struct CallerState {
  int16_t position = 1;
  int32_t moneyOnHand = 2000;
  TestPlayer player = Ann();
};

// Runs `body` for Ann on the line at the given square with the given money;
// `extra` reports the money and propertyStatus afterwards ("money status").
inline ChildResult RunAsCaller(const LordDir& dir, CallerState caller, const std::string& keys,
                               const std::function<void()>& body, std::vector<uint32_t> draws = {4}) {
  return RunInChild(
      dir.path(),
      [&](FakePlatform& fake) {
        AddKeys(fake.lineKeys, keys);
        for (uint32_t d : draws) fake.draws.push_back(d);
        fake.onExit = [](std::string& extra) {
          extra = std::to_string(game.daily.moneyOnHand) + " " + std::to_string(game.daily.propertyStatus);
        };
      },
      [&] {
        BeginTestVisit(true, caller.player);
        game.daily.position = caller.position;
        game.daily.moneyOnHand = caller.moneyOnHand;
        game.daily.propertyStatus = 0;
        body();
        FlushOutput();  // what is still queued for the caller
      });
}
