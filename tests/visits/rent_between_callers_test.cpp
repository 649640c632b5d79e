// Whole visits through RunGame on the fake platform with scripted dice: one
// caller buys a property, a later caller lands on it and pays, and the
// bank's letter reaches the owner's mail.
#include <gtest/gtest.h>

#include <string>

#include "game/flow/flow.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"

namespace {
TestPlayer Owner() { return TestPlayer{}; }
TestPlayer Renter() {
  TestPlayer p;
  p.firstName = "Bo";
  p.lastName = "Baker";
  p.alias = "`@Bo";
  return p;
}

// A visit of PLAYER.DAT record `record` that throws a 1 from GO (onto
// Barak's Outhouse) and answers with `keys`; the caller hangs up when the
// keys run out.
ChildResult Visit(const LordDir& dir, int record, const TestPlayer& p, const std::string& keys) {
  dir.WriteDropFile("1", record, p, 60, 1);
  return RunInChild(
      dir.path(),
      [&](FakePlatform& f) {
        AddKeys(f.lineKeys, keys);
        // Token at the reload, the die (raw 0 is a 1), the token after the
        // move, the card's frame colour.
        f.draws = {3, 0, 7, 4};
      },
      [] {
        static char arg0[] = "deedcr", arg1[] = "1", arg2[] = ".";
        static char* argv[] = {arg0, arg1, arg2};
        RunGame(3, argv);
      });
}

DailyRecord Daily(const LordDir& dir, int index) {
  std::string bytes = dir.Read("DCR.DAT");
  DailyRecord r;
  if (bytes.size() >= (index + 1) * kDailyRecordSize)
    DecodeDailyRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + index * kDailyRecordSize, r);
  return r;
}

PropertyRecord Property(const LordDir& dir, int square) {
  std::string bytes = dir.Read("PROPERTY.DAT");
  PropertyRecord r;
  for (std::size_t at = 0; at + kPropertyRecordSize <= bytes.size(); at += kPropertyRecordSize) {
    DecodePropertyRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + at, r);
    if (r.square == square) return r;
  }
  return PropertyRecord{};
}

struct RentCase {
  const char* name;
  std::string renterKeys;  // after the throw
  std::string codeLine;    // the letter's last line
};

class RentBetweenCallers : public ::testing::TestWithParam<RentCase> {};

TEST_P(RentBetweenCallers, OwnerGetsTheLetter) {
  LordDir dir;
  dir.WritePlayers({Owner(), Renter()});
  dir.InstallShippedData();

  // Title, rules declined, thanks, throw, interested, buy, card closed.
  ChildResult buy = Visit(dir, 0, Owner(), " n tyy ");
  ASSERT_EQ(buy.exitCode, 0);
  PropertyRecord bought = Property(dir, 1);
  EXPECT_EQ(bought.ownerRealName, "Ann Archer");
  EXPECT_EQ(bought.ownerAlias, "`!Ann");
  EXPECT_EQ(bought.status, 1);
  EXPECT_EQ(Daily(dir, 0).moneyOnHand, 10000 - 1500);
  EXPECT_EQ(Daily(dir, 0).propertyStatus, 1);
  EXPECT_FALSE(dir.Exists("MAIL0.DAT"));

  const RentCase& c = GetParam();
  ChildResult rent = Visit(dir, 1, Renter(), " n t" + c.renterKeys);
  ASSERT_EQ(rent.exitCode, 0);
  EXPECT_EQ(Daily(dir, 1).realName, "Bo Baker");
  EXPECT_EQ(Daily(dir, 1).moneyOnHand, 10000 - 430);
  EXPECT_EQ(Daily(dir, 0).moneyOnHand, 10000 - 1500) << "the owner's game money is not touched";
  std::string mail = dir.Read("MAIL0.DAT");
  EXPECT_NE(mail.find("Barak's Outhouse"), std::string::npos) << mail;
  EXPECT_NE(mail.find("430`9 GOLD from `@Bo"), std::string::npos) << mail;
  EXPECT_EQ(mail.substr(mail.size() - c.codeLine.size()), c.codeLine);
  EXPECT_FALSE(dir.Exists("MAIL1.DAT"));
  EXPECT_EQ(Property(dir, 1).ownerRealName, "Ann Archer");
}

INSTANTIATE_TEST_SUITE_P(Visits, RentBetweenCallers,
                         ::testing::Values(RentCase{"QuickPath", "n ", "\r`G430"},
                                           RentCase{"CardPath", "y ", "\r\n`b430"}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
