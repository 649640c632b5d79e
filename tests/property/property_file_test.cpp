// PROPERTY.DAT: the record layout, the shipped file, the lookup by square
// and the rewrite of exactly one record.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/property/property_fixtures.h"

// Takes one record through decode, an owner change and encode. `r` has to carry the bytes behind
// the strings as well as the named fields, because the encoder gets nothing but `r` and the
// comparison covers all 780 bytes.
TEST(PropertyRecordLayout, FieldsAtTheirOffsetsAndOtherBytesKept) {
  PropertyFixture f{10, "Turgon's Tavern", 5845, 455, 1, "Bo Baker", "`@Bo"};
  std::string bytes = PropertyBytes(f, 3);
  PropertyRecord r;
  DecodePropertyRecord(reinterpret_cast<const uint8_t*>(bytes.data()), r);
  EXPECT_EQ(r.propertyName, "Turgon's Tavern");
  EXPECT_EQ(r.cost, 5845);
  EXPECT_EQ(r.ownerRealName, "Bo Baker");
  EXPECT_EQ(r.ownerAlias, "`@Bo");
  EXPECT_EQ(r.rent, 455);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.square, 10);

  // A changed owner rewrites the owner fields only; everything behind the
  // strings' lengths stays as read.
  r.ownerRealName = "Ann Archer";
  r.ownerAlias = "`!Ann";
  // `out` starts without values, so the encoder must fill every byte of it; a skipped one would
  // show up as garbage in the comparison.
  uint8_t out[780];
  EncodePropertyRecord(r, out);
  // Salt 3 again, so the filler matches the first record. This works because both new strings are
  // longer than the old ones ("Ann Archer" has 10 characters, "Bo Baker" 8); with a shorter name,
  // the old tail would remain in `out` but not here.
  std::string expected = PropertyBytes({10, "Turgon's Tavern", 5845, 455, 1, "Ann Archer", "`!Ann"}, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 780), expected);

  // Negative and large values keep their 32/16-bit two's complement form.
  r.cost = -2;
  r.rent = 0x12345678;
  r.square = -1;
  EncodePropertyRecord(r, out);
  // Values are stored low byte first: -2 is FFFFFFFE, so FE comes first at offset 256, and
  // 0x12345678 at offset 772 starts with 78.
  EXPECT_EQ(std::memcmp(out + 256, "\xFE\xFF\xFF\xFF", 4), 0);
  EXPECT_EQ(std::memcmp(out + 772, "\x78\x56\x34\x12", 4), 0);
  EXPECT_EQ(std::memcmp(out + 778, "\xFF\xFF", 2), 0);
}

TEST(ShippedPropertyFile, TwelveRecordsForSaleFromTheCatalogue) {
  struct Row {
    int square;
    const char* name;
    int cost, rent;
  };
  const Row rows[] = {{1, "Barak's Outhouse", 1500, 430}, {3, "Castle Stable", 2100, 520},
                      {4, "Lords Keep", 3100, 425},       {5, "Forest Cave", 4000, 375},
                      {7, "Mystic Circle", 4900, 415},    {8, "Wishing Well", 5100, 510},
                      {10, "Turgon's Tavern", 5845, 455}, {12, "County Stables", 7950, 345},
                      {13, "Fairy Glenn", 9045, 560},     {14, "Sparhawks Store", 10100, 565},
                      {16, "Violets House", 10565, 650},  {17, "The Inn", 11000, 735}};
  LordDir dir;
  ASSERT_TRUE(WriteShippedPropertyFile(dir.path()));
  std::string file = dir.Read("PROPERTY.DAT");
  // Must stop the test on a wrong size: RecordAt returns a default record when the file is too
  // short, and the loop would then report misleading differences.
  ASSERT_EQ(file.size(), 12u * 780u);
  for (std::size_t i = 0; i < 12; ++i) {
    PropertyRecord r = RecordAt(file, i);
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(r.square, rows[i].square);
    EXPECT_EQ(r.propertyName, rows[i].name);
    EXPECT_EQ(r.cost, rows[i].cost);
    EXPECT_EQ(r.rent, rows[i].rent);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.ownerRealName, "No-one");
    EXPECT_EQ(r.ownerAlias, "No-one");
  }
  // The build's data tool ships the same bytes.
  std::ifstream shipped(std::string(DEED_BUILD_DIR) + "/data/PROPERTY.DAT", std::ios::binary);
  // A file that could not be opened reads as an empty string, which differs from the 9360 bytes in
  // `file`, so a missing build output fails the test.
  std::string built((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
  EXPECT_EQ(built, file);
  // The target directory was never created, so the writer has to report the failure through its
  // result.
  EXPECT_FALSE(WriteShippedPropertyFile(dir.File("no-such-dir")));
}

namespace {
// `expectedIndex` is the zero-based position in `records`, or -1 when no record has the square;
// `expectedName` is then empty.
struct LookupCase {
  const char* what;
  std::vector<PropertyFixture> records;
  int sought;
  int expectedIndex;
  const char* expectedName;
};

const PropertyFixture kOuthouse{1, "Barak's Outhouse", 1500, 430};
const PropertyFixture kStable{3, "Castle Stable", 2100, 520};
const PropertyFixture kCircle{7, "Mystic Circle", 4900, 415};
// Shares square 7 with kCircle but differs in name, cost and rent, so a result shows which of the
// two was taken.
const PropertyFixture kCircleAgain{7, "Second Circle", 1, 2};
}  // namespace

TEST(FindProperty, BySquareFieldFirstMatchWins) {
  const LookupCase cases[] = {
      {"square not first in the file", {kStable, kOuthouse, kCircle}, 7, 2, "Mystic Circle"},
      {"position in the file is not the square", {kCircle, kStable, kOuthouse}, 1, 2, "Barak's Outhouse"},
      {"two records for one square", {kOuthouse, kCircle, kCircleAgain}, 7, 1, "Mystic Circle"},
      {"no record for the square", {kOuthouse, kStable}, 7, -1, ""},
      {"empty file", {}, 1, -1, ""},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    LordDir dir;
    dir.Write("PROPERTY.DAT", PropertyFile(c.records));
    // The child hands back index and name in one string: "2|Mystic Circle" for the first case,
    // "-1|" for a failed lookup.
    ChildResult r = RunInChild(
        dir.path(),
        [](FakePlatform& fake) {
          fake.onExit = [](std::string& extra) {
            extra = std::to_string(currentPropertyIndex) + "|" + currentProperty.propertyName;
          };
        },
        [&] {
          // A stale record from an earlier landing must not stand in.
          currentProperty.propertyName = "stale";
          // Index 0 is a valid position, so a failed lookup that left it alone would look like a
          // hit on the first record. The expected -1 proves that it is reset.
          currentPropertyIndex = 0;
          bool found = FindProperty(c.sought);
          // The return value must agree with the index; exit code 77 marks a disagreement.
          if (found != (c.expectedIndex >= 0)) StopProgram(77);
        });
    EXPECT_TRUE(r.returned) << r.exitCode;
    EXPECT_EQ(r.extra, std::to_string(c.expectedIndex) + "|" + c.expectedName);
    // Compares two truth values, so the console line must appear on a failed lookup and must be
    // absent on a successful one.
    EXPECT_EQ(r.ConsoleHas("PROPERTY.DAT has no record for square " + std::to_string(c.sought)), c.expectedIndex < 0);
  }
}

TEST(FindProperty, MissingFileHaltsWithTheTwoConsoleLines) {
  LordDir dir;
  ChildResult r = RunInChild(dir.path(), nullptr, [] { FindProperty(1); });
  // The halt uses exit code 0, so `returned` is what shows that FindProperty did not come back to
  // its caller.
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.ConsoleHas("PROPERTY.DAT not found!"));
  EXPECT_TRUE(r.ConsoleHas("Halting!!!\a"));
}

TEST(SaveProperty, RewritesExactlyTheRecordFound) {
  LordDir dir;
  // Square 7 stands at index 1 and again at index 3. A save that went to the later record would
  // change the bytes from 1560 on, which are compared at the end.
  const std::string before = PropertyFile({kStable, kCircle, kOuthouse, kCircleAgain});
  dir.Write("PROPERTY.DAT", before);
  ChildResult r = RunInChild(dir.path(), nullptr, [] {
    if (!FindProperty(7)) StopProgram(70);
    currentProperty.ownerRealName = "Ann Archer";
    currentProperty.ownerAlias = "`!Ann";
    currentProperty.status = 1;
    if (!SaveProperty()) StopProgram(71);
  });
  EXPECT_TRUE(r.returned) << r.exitCode;
  std::string after = dir.Read("PROPERTY.DAT");
  // The save must neither grow nor cut the file; the slices below also rely on the full length.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 780), before.substr(0, 780));
  // Only the owner fields and the status differ from the record as read.
  std::string expected = before.substr(780, 780);
  auto* e = reinterpret_cast<uint8_t*>(expected.data());
  PutPString(e + 260, 255, "Ann Archer");
  PutPString(e + 516, 255, "`!Ann");
  PutI16(e + 776, 1);
  EXPECT_EQ(after.substr(780, 780), expected);
  EXPECT_EQ(after.substr(1560), before.substr(1560));
}

// SaveProperty has to look at the record on disk again, not rely on what FindProperty loaded. When
// that record is sold it returns false, leaves the file alone and loads the current record into
// currentProperty.
TEST(SaveProperty, RecordNoLongerForSaleIsNotOverwritten) {
  LordDir dir;
  dir.Write("PROPERTY.DAT", PropertyFile({kOuthouse, kCircle}));
  const std::string boughtElsewhere =
      PropertyFile({kOuthouse, {7, "Mystic Circle", 4900, 415, 1, "Bo Baker", "`@Bo"}});
  ChildResult r = RunInChild(
      dir.path(),
      [](FakePlatform& fake) {
        fake.onExit = [](std::string& extra) { extra = currentProperty.ownerAlias; };
      },
      [&] {
        if (!FindProperty(7)) StopProgram(70);
        dir.Write("PROPERTY.DAT", boughtElsewhere);  // another node, after the card was drawn
        currentProperty.ownerRealName = "Ann Archer";
        currentProperty.ownerAlias = "`!Ann";
        // The successful save above also sets status 1 first, so the status in memory cannot tell
        // whether the property is still for sale.
        currentProperty.status = 1;
        if (SaveProperty()) StopProgram(72);
      });
  EXPECT_TRUE(r.returned) << r.exitCode;
  EXPECT_EQ(dir.Read("PROPERTY.DAT"), boughtElsewhere);
  EXPECT_EQ(r.extra, "`@Bo");  // the record as it now stands
}
