// The crash harness itself (a kill lands before the call it stops, the
// money count sees what a torn visit leaves), then a short form of make
// crashtest over the scripted visits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>

#include "common/le.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "platform/dosfile.h"
#include "tests/crash/crash_harness.h"

namespace {

// Creates F.TMP, writes "a", then "b" behind it, then renames it to F.DAT.
void FourChanges(const std::string& dir) {
  int fd = ::open((dir + "/F.TMP").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (::write(fd, "a", 1) != 1) ::_exit(3);
  if (::pwrite(fd, "b", 1, 1) != 1) ::_exit(3);
  ::close(fd);
  ::rename((dir + "/F.TMP").c_str(), (dir + "/F.DAT").c_str());
  ::_exit(0);
}

struct KillCase {
  int killAt;
  const char* tmp;   // F.TMP afterwards ("-" when absent)
  const char* dat;   // F.DAT afterwards
  const char* last;  // the call the kill stopped
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << "kill at " << c.killAt; }

class KillAt : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillAt, TheCallKilledIsNeverMade) {
  const KillCase& c = GetParam();
  LordDir dir;
  const std::string path = dir.path();
  TracedRun r = RunTraced([&] { FourChanges(path); }, c.killAt);
  ASSERT_TRUE(r.failure.empty()) << r.failure;
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.fileChanges, c.killAt);
  EXPECT_EQ(r.lastCall, c.last);
  EXPECT_EQ(dir.Exists("F.TMP") ? dir.Read("F.TMP") : "-", c.tmp);
  EXPECT_EQ(dir.Exists("F.DAT") ? dir.Read("F.DAT") : "-", c.dat);
}

INSTANTIATE_TEST_SUITE_P(Harness, KillAt,
                         ::testing::Values(KillCase{1, "-", "-", "open F.TMP"}, KillCase{2, "", "-", "write F.TMP"},
                                           KillCase{3, "a", "-", "pwrite64 F.TMP"},
                                           KillCase{4, "ab", "-", "rename F.DAT"}));

TEST(KillAt, AWholeRunCountsEveryChange) {
  LordDir dir;
  const std::string path = dir.path();
  TracedRun r = RunTraced([&] { FourChanges(path); }, 0);
  EXPECT_TRUE(r.failure.empty()) << r.failure;
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.fileChanges, 4);
  EXPECT_EQ(dir.Read("F.DAT"), "ab");
}

// What a kill between a caller's debit and its effect leaves: the money
// count must see it.
TEST(MoneyCount, SeesAnEffectWithoutItsDebit) {
  LordDir dir;
  CrashVisits()[0].setUp(dir);
  const DirSnapshot before = TakeSnapshot(dir.path());

  DirSnapshot owned = before;  // LORDs Keep taken, nobody paid
  SetOwner(owned["PROPERTY.DAT"], 4, "Ann Archer", "`!Ann");
  EXPECT_EQ(MoneyIn(owned) - MoneyIn(before), 3100);

  DirSnapshot lettered = before;  // a rent letter nobody paid for
  lettered["MAIL1.DAT"] += "\r`2\r`%     -*- Deedcroft Bank notifies you\r`G455";
  EXPECT_EQ(MoneyIn(lettered) - MoneyIn(before), 455);

  DirSnapshot banked = before;  // LORD's bank credited, the game's bank not debited
  PutI32(reinterpret_cast<uint8_t*>(banked["PLAYER.DAT"].data()) + HostField::bank, 4000);
  EXPECT_EQ(MoneyIn(banked) - MoneyIn(before), 2000);

  DirSnapshot paid = owned;  // the same purchase with the debit in DCR.DAT
  auto* ann = reinterpret_cast<uint8_t*>(paid["DCR.DAT"].data()) + kDailyRecordSize;
  DailyRecord r;
  DecodeDailyRecord(ann, r);
  r.moneyOnHand -= 3100;
  EncodeDailyRecord(r, ann);
  EXPECT_EQ(MoneyIn(paid), MoneyIn(before));
}

// A debit whose write fails stops the visit before its effect, and the exit
// path stores the record without the debit: nothing is paid for nothing.
int failDailyWrite = 0;  // the n-th write of DCR.DAT fails (disk full)
int DailyWriteFault(const char* operation, const std::string& hostPath) {
  static int writes = 0;
  if (std::string(operation) == "write" && hostPath.size() >= 7 && hostPath.compare(hostPath.size() - 7, 7, "DCR.DAT") == 0 &&
      ++writes == failDailyWrite)
    return ENOSPC;
  return 0;
}

struct FailedDebit {
  const char* name;
  int dailyWrite;            // 1 is the registration's
  const char* keepOwner;     // LORDs Keep's owner afterwards ("" for sale)
  const char* mail;          // MAIL1.DAT's rent letters afterwards
};

void PrintTo(const FailedDebit& c, std::ostream* os) { *os << c.name; }

class FailedDebitWrite : public ::testing::TestWithParam<FailedDebit> {};

TEST_P(FailedDebitWrite, StopsBeforeTheEffectAndStoresNoDebit) {
  const FailedDebit& c = GetParam();
  const CrashVisit& visit = CrashVisits()[0];  // purchase, transfer to LORD, quick rent
  LordDir dir;
  visit.setUp(dir);
  const DirSnapshot before = TakeSnapshot(dir.path());
  const std::string path = dir.path();
  failDailyWrite = c.dailyWrite;
  TracedRun r = RunTraced(
      [&] {
        SetFileFaultHook(DailyWriteFault);
        PlayVisit(visit, path);
      },
      0);
  const DirSnapshot after = TakeSnapshot(dir.path());
  EXPECT_EQ(r.exitCode, 101) << "the run time's error report for the full disk";
  std::string keep = dir.Read("PROPERTY.DAT");
  PropertyRecord k;
  for (std::size_t at = 0; at + kPropertyRecordSize <= keep.size(); at += kPropertyRecordSize) {
    DecodePropertyRecord(reinterpret_cast<const uint8_t*>(keep.data() + at), k);
    if (k.square == 4) break;
  }
  EXPECT_EQ(k.status == kPropertyOwned ? k.ownerRealName : "", c.keepOwner);
  EXPECT_EQ(dir.Read("MAIL1.DAT").find("`G") != std::string::npos ? "455" : "", std::string(c.mail));
  EXPECT_EQ(CheckVisitFiles(before, after, visit.caller), "");
  EXPECT_EQ(MoneyIn(after), MoneyIn(before)) << "paid without the effect, or the effect without the pay";
}

INSTANTIATE_TEST_SUITE_P(Visit, FailedDebitWrite,
                         ::testing::Values(FailedDebit{"Purchase", 2, "", ""},
                                           FailedDebit{"TransferToLord", 3, "Ann Archer", ""},
                                           FailedDebit{"Rent", 4, "Ann Archer", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every crash point of the scripted visits: the whole run takes about a
// second, so the suite runs all of it.
TEST(CrashPoints, KilledVisitsTearNothingAndMakeNoMoney) {
  CrashReport report;
  for (const CrashVisit& visit : CrashVisits()) RunCrashPoints(visit, 1, 1, report);
  std::string faults;
  for (const std::string& f : report.faults) faults += f + "\n";
  EXPECT_TRUE(report.faults.empty()) << faults;
  EXPECT_GT(report.points, 20);
  EXPECT_EQ(report.torn, 0);
  EXPECT_EQ(report.created, 0);
  std::printf("%s\n", CrashFigure(report).c_str());
}

}  // namespace
