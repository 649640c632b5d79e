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
#include <vector>

#include "common/le.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "platform/dosfile.h"
#include "tests/crash/crash_harness.h"
#include "tests/support/lord_dir.h"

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

// A debit whose write, or whose sync to the disk, fails stops the visit
// before its effect, and the exit path stores the record without the debit:
// nothing is paid for nothing.
const char* failDailyOperation = "";  // "write" (disk full) or "sync" (I/O error)
int failDailyAt = 0;                  // the n-th such operation on DCR.DAT fails
int DailyWriteFault(const char* operation, const std::string& hostPath) {
  static int seen = 0;
  const bool sync = std::string(operation) == "sync";
  if (std::string(operation) == failDailyOperation && hostPath.size() >= 7 &&
      hostPath.compare(hostPath.size() - 7, 7, "DCR.DAT") == 0 && ++seen == failDailyAt)
    return sync ? EIO : ENOSPC;
  return 0;
}

struct FailedDebit {
  const char* name;
  const char* operation;     // of DCR.DAT, failing
  int at;                    // its n-th time; the registration's write is the first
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
  failDailyOperation = c.operation;
  failDailyAt = c.at;
  TracedRun r = RunTraced(
      [&] {
        SetFileFaultHook(DailyWriteFault);
        PlayVisit(visit, path);
      },
      0);
  const DirSnapshot after = TakeSnapshot(dir.path());
  EXPECT_EQ(r.exitCode, 101) << "the run time's error report for the failed write";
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
                         ::testing::Values(FailedDebit{"Purchase", "write", 2, "", ""},
                                           FailedDebit{"TransferToLord", "write", 3, "Ann Archer", ""},
                                           FailedDebit{"Rent", "write", 4, "Ann Archer", ""},
                                           FailedDebit{"PurchaseNotSynced", "sync", 1, "", ""},
                                           FailedDebit{"RentNotSynced", "sync", 3, "Ann Archer", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// LORD reset while the caller is at the bank: LORD's bank can no longer be
// debited, so the game's bank is not credited either, and the visit goes on
// to its end with the rest of its money as it was.
TEST(LordReset, AWithdrawalFromLordsBankOverANewGameMovesNothing) {
  const CrashVisit& visit = CrashVisits()[1];  // card rent, 1500 from LORD's bank, rent to himself
  LordDir dir;
  visit.setUp(dir);
  TestPlayer newcomer;
  newcomer.firstName = "New";
  newcomer.lastName = "Comer";
  LordDir newGame;
  newGame.WritePlayers({newcomer, newcomer});
  const std::string reset = newGame.Read("PLAYER.DAT");
  const std::string path = dir.path();
  TracedRun r = RunTraced(
      [&] {
        PlayVisit(visit, path, [&](char key) {
          if (key == 'l') dir.Write("PLAYER.DAT", reset);  // the bank's L, before its amount
        });
      },
      0);
  EXPECT_EQ(r.exitCode, 0) << r.failure;
  EXPECT_EQ(dir.Read("PLAYER.DAT"), reset) << "the new game's players were written over";
  const std::vector<DailyRecord> daily = DailyRecordsOf(dir.Read("DCR.DAT"));
  ASSERT_EQ(daily.size(), 2u);
  EXPECT_EQ(daily[0].realName, "Bo Baker");
  EXPECT_EQ(daily[0].gameBank, 0) << "credited with money that left no LORD bank";
  // Both rents are taken; the second one's owner is no longer in LORD, so no letter.
  EXPECT_EQ(daily[0].moneyOnHand, 8000 - 425 - 455);
  EXPECT_EQ(daily[0].position, 10);
  EXPECT_EQ(dir.Read("MAIL1.DAT"), std::string("`2A letter from LORD\r\n\x1a", 23));
}

// After a power cut the disk may hold a later write and not an earlier
// one: each debit is synced to the disk after its last change and before
// the first change of the file its effect is in. A file created empty holds
// no effect yet (the module never opens with O_TRUNC; it cuts with
// ftruncate): the rent letter's mail file is created, and locked, before
// the debit.
struct SyncCase {
  const char* visit;
  const char* debit;   // the debit's file, or a prefix of its name
  const char* effect;  // the effect's file
  int nth;             // the effect's nth change of that file
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.visit << ": " << c.debit << " before " << c.effect; }

// "" when `trace` holds an fdatasync of the debit's file between the debit's
// last change before the effect and the effect; else what it holds.
std::string SyncedBefore(const std::vector<std::string>& trace, const SyncCase& c) {
  auto fileOf = [](const std::string& call) { return call.substr(call.find(' ') + 1); };
  auto isDebit = [&](const std::string& file) { return file.rfind(c.debit, 0) == 0; };
  int seen = 0;
  std::size_t effect = trace.size();
  for (std::size_t i = 0; i < trace.size() && effect == trace.size(); ++i)
    if (trace[i].rfind("fdatasync ", 0) != 0 && trace[i].rfind("open ", 0) != 0 && fileOf(trace[i]) == c.effect &&
        ++seen == c.nth)
      effect = i;
  if (effect == trace.size()) return "no change " + std::to_string(c.nth) + " of " + c.effect;
  bool synced = false;
  for (std::size_t i = effect; i-- > 0;) {
    if (!isDebit(fileOf(trace[i]))) continue;
    if (trace[i].rfind("fdatasync ", 0) == 0) synced = true;
    else return synced ? "" : trace[i] + " is not synced before " + trace[effect];
  }
  return std::string("no change of ") + c.debit + " before " + trace[effect];
}

class SyncedDebit : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncedDebit, IsOnTheDiskBeforeItsEffect) {
  const SyncCase& c = GetParam();
  const CrashVisit* visit = nullptr;
  for (const CrashVisit& v : CrashVisits())
    if (std::string(v.name) == c.visit) visit = &v;
  ASSERT_NE(visit, nullptr);
  LordDir dir;
  visit->setUp(dir);
  const std::string path = dir.path();
  TracedRun r = RunTraced([&] { PlayVisit(*visit, path); }, 0);
  ASSERT_TRUE(r.failure.empty()) << r.failure;
  ASSERT_EQ(r.exitCode, 0);
  std::string trace;
  for (const std::string& call : r.trace) trace += call + "\n";
  EXPECT_EQ(SyncedBefore(r.trace, c), "") << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Visit, SyncedDebit,
    ::testing::Values(
        SyncCase{"BuyTransferQuickRent", "DCR.DAT", "PROPERTY.DAT", 1},  // the purchase
        SyncCase{"BuyTransferQuickRent", "DCR.DAT", "MAIL1.DAT", 1},     // the rent letter
        SyncCase{"BuyTransferQuickRent", "DCR.DAT", "PLAYER.DAT", 1},    // LORD's bank credited at the end
        SyncCase{"CardRentWithdrawOwnRent", "DCR.DAT", "MAIL0.DAT", 1},
        // LORD's bank debited, then the game's bank credited: on disk with
        // the next write of DCR.DAT after the registration and the first rent.
        SyncCase{"CardRentWithdrawOwnRent", "PLAYER.DAT", "DCR.DAT", 3},
        SyncCase{"LotteryGold", "DCR.DAT", "PLAYER.DAT", 1},  // the ticket paid, the gold won
        SyncCase{"NewCallerBuys", "DCR.DAT", "PROPERTY.DAT", 1},
        // The drop file's replacement is whole on the disk before its rename.
        SyncCase{"LotteryGold", "INFO.1.$$$", "INFO.1", 1}));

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
