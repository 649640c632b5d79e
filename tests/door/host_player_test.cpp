// The caller's record of PLAYER.DAT: read whole, written back whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "door/dropfile.h"
#include "door/host_player.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"

namespace {
// Takes the raw bytes by length, so zero bytes inside the record are kept and a comparison also
// covers bytes that have no accessor.
std::string Bytes(const HostPlayerRecord& r) { return std::string(reinterpret_cast<const char*>(r.raw), kHostRecordSize); }

// Call it first in a child body: loading and saving find the record by this path and number.
// Numbers count from 0, so record 1 is Bo.
void PointAt(int record) {
  doorPaths.playerFile = "PLAYER.DAT";
  dropInfo.recordNumber = static_cast<uint32_t>(record);
}

// The three differ in name, gold or level, so a read from the wrong offset gives visibly wrong
// values.
std::vector<TestPlayer> ThreePlayers() {
  TestPlayer b, c;
  b.firstName = "Bo";
  b.gold = 7;
  c.firstName = "Cy";
  c.level = 9;
  return {TestPlayer{}, b, c};
}
}  // namespace

TEST(HostPlayer, RecordNIsReadFromItsPlaceAndWrittenBackWhole) {
  // The first and the last record: offset 0, where a wrong multiplication would go unnoticed, and
  // offset 2 * kHostRecordSize.
  for (int record : {0, 2}) {
    LordDir dir;
    dir.WritePlayers(ThreePlayers());
    std::string before = dir.Read("PLAYER.DAT");
    ChildResult r = RunInChild(dir.path(), [](FakePlatform& f) {
      // The record was loaded in the child, so the exit hook carries its bytes back to the test in
      // `extra`.
      f.onExit = [](std::string& extra) { extra = Bytes(hostPlayer); };
    }, [&] {
      PointAt(record);
      LoadHostPlayer();
      hostPlayer.setGold(123456);
      hostPlayer.setHorse(1);
      SaveHostPlayer();
    });
    ASSERT_TRUE(r.returned) << record;
    HostPlayerRecord expected = MakePlayerRecord(ThreePlayers()[record], record);
    HostPlayerRecord loaded;
    ASSERT_EQ(r.extra.size(), kHostRecordSize);
    std::copy(r.extra.begin(), r.extra.end(), loaded.raw);
    EXPECT_EQ(loaded.level(), ThreePlayers()[record].level);
    expected.setGold(123456);
    expected.setHorse(1);
    EXPECT_EQ(Bytes(loaded), Bytes(expected)) << record;
    // Only the two changed fields of this one record differ on disk.
    std::string after = dir.Read("PLAYER.DAT");
    ASSERT_EQ(after.size(), before.size());
    std::string want = before;
    // Splices the expected record into the old file image. A write that lands in a neighbouring
    // record, or changes one more byte, makes the comparison below fail.
    want.replace(record * kHostRecordSize, kHostRecordSize, Bytes(expected));
    EXPECT_EQ(after, want) << record;
  }
}

TEST(HostPlayer, CutShortBeforeTheLoadStillClearsTheExitFlags) {
  LordDir dir;
  dir.WritePlayers(ThreePlayers());
  std::string before = dir.Read("PLAYER.DAT");
  ChildResult r = RunInChild(dir.path(), nullptr, [] {
    // Nothing is loaded first, so the save has to fetch the record from disk itself. Writing out
    // an unfilled hostPlayer would wipe Bo's other fields and fail the whole-file comparison.
    PointAt(1);
    SaveHostPlayerOnCutShort();
  });
  ASSERT_TRUE(r.returned);
  HostPlayerRecord p = dir.Player(1);
  EXPECT_EQ(p.raw[HostField::exitFlagA], 0);
  EXPECT_EQ(p.raw[HostField::exitFlagB], 0);
  std::string want = before;
  want[kHostRecordSize + HostField::exitFlagA] = 0;
  want[kHostRecordSize + HostField::exitFlagB] = 0;
  EXPECT_EQ(dir.Read("PLAYER.DAT"), want);
}

TEST(HostPlayer, FileErrorsStopWithTheRunTimeReport) {
  // The file holds records 0 to 2, so record 3 starts exactly at its end and record 40 far beyond
  // it. Both give code 100, a missing file gives 2.
  const struct {
    const char* name;
    bool file;
    int record;
    int code;
  } cases[] = {{"record at the end", true, 3, 100}, {"record beyond the end", true, 40, 100}, {"no file", false, 0, 2}};
  for (const auto& c : cases) {
    LordDir dir;
    if (c.file) dir.WritePlayers(ThreePlayers());
    ChildResult r = RunInChild(dir.path(), nullptr, [&] {
      PointAt(c.record);
      LoadHostPlayer();
    });
    EXPECT_FALSE(r.returned) << c.name;
    EXPECT_EQ(r.exitCode, c.code) << c.name;
    ASSERT_FALSE(r.consoleLog.empty()) << c.name;
    // rfind with position 0 can match only at the start, so this is a prefix test; the place named
    // after "at" is left open.
    EXPECT_EQ(r.consoleLog.back().rfind("Runtime error " + std::to_string(c.code) + " at ", 0), 0u)
        << c.name << ": " << r.consoleLog.back();
    if (c.file) {
      // A failed load must not lengthen the file to reach the record asked for.
      EXPECT_EQ(dir.Read("PLAYER.DAT").size(), 3 * kHostRecordSize) << c.name;
    }
  }
}

// Once a write has found PLAYER.DAT no longer holding the caller (LORD was
// reset during the visit), a later cut-short exit must not read whoever now
// has that number as the caller's and write it back with its exit flags
// cleared.
TEST(HostPlayer, CutShortAfterTheRecordWasFoundGoneLeavesTheNewPlayerAlone) {
  for (bool durable : {false, true}) {
    LordDir dir;
    dir.WritePlayers(ThreePlayers());
    TestPlayer other;
    other.firstName = "Di";
    LordDir newGame;
    newGame.WritePlayers({other, other});
    const std::string reset = newGame.Read("PLAYER.DAT");
    // Guards the test itself: if this flag were already 0, a wrong clearing of it would leave the
    // file equal to `reset` and go unnoticed.
    ASSERT_EQ(static_cast<uint8_t>(reset[kHostRecordSize + HostField::exitFlagA]), 1);
    ChildResult r = RunInChild(dir.path(), nullptr, [&] {
      PointAt(1);
      LoadHostPlayer();
      // The swap has to come between load and save: memory still holds Bo while record 1 on disk
      // is now Di.
      dir.Write("PLAYER.DAT", reset);
      const bool saved = durable ? SaveHostPlayerThrough() : SaveHostPlayer();
      if (saved) std::_Exit(99);  // written over another player: seen as not returned
      SaveHostPlayerOnCutShort();
    });
    ASSERT_TRUE(r.returned) << durable;
    EXPECT_TRUE(r.ConsoleHas("PLAYER.DAT no longer holds your record! It was not saved.")) << durable;
    EXPECT_EQ(dir.Read("PLAYER.DAT"), reset) << durable;
  }
}
