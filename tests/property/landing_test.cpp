// Landing on a property: the card screen, the title deeds and the purchase.
#include <gtest/gtest.h>

#include "tests/property/property_fixtures.h"
#include "tests/support/term_screen.h"

#include <string>
#include <vector>

#include "game/property/catalogue.h"

namespace {
// The values are square, name, price and rent; the card test below shows the last two as "Cost :
// $1500" and "Rent : $430".
const PropertyFixture kOuthouse{1, "Barak's Outhouse", 1500, 430};
const PropertyFixture kStable{3, "Castle Stable", 2100, 520};
const PropertyFixture kCircle{7, "Mystic Circle", 4900, 415};

// The stable is written first, so the outhouse of square 1 is record 1, not record 0. Code that
// took the first record instead of searching for the square would show the wrong property. The
// returned bytes let a test check later that the file is unchanged.
std::string Shipped(LordDir& dir) {
  dir.Write("PROPERTY.DAT", PropertyFile({kStable, kOuthouse}));
  return dir.Read("PROPERTY.DAT");
}
}  // namespace

TEST(PropertyCard, ForSaleCardAsTheCallerSeesIt) {
  LordDir dir;
  Shipped(dir);
  // The caller stands on square 1 with 2000 gold. The "y" is used up before the purchase offer,
  // "n" declines the offer and the space answers "Press a Key"; tests that call OfferPurchase
  // directly send only the answer to the offer.
  ChildResult r = RunAsCaller(dir, {1, 2000}, "yn ", [] { LandOnProperty(); }, {4});
  ASSERT_TRUE(r.returned) << r.exitCode;
  TermScreen t;
  t.Feed(r.lineOutput);
  // Frame in the drawn colour (draw 4 + 1).
  std::string edge;
  // The frame is 38 cells wide, so it runs from column 24 to column 61, where the right edge is
  // checked.
  for (int i = 0; i < 38; ++i) edge += "≡";
  EXPECT_EQ(t.Text(24, 1, 38), edge);
  EXPECT_EQ(t.Text(24, 15, 38), edge);
  EXPECT_EQ(t.At(24, 1).fg, 5);
  EXPECT_EQ(t.At(61, 15).fg, 5);
  for (int row = 2; row <= 14; ++row) {
    EXPECT_EQ(t.At(24, row).ch, U'≈') << row;
    EXPECT_EQ(t.At(61, row).ch, U'≈') << row;
  }
  EXPECT_EQ(t.Text(36, 2, 16), "Barak's Outhouse");
  EXPECT_EQ(t.At(36, 2).fg, 15);
  EXPECT_EQ(t.Text(27, 4, 12), "Cost : $1500");
  EXPECT_EQ(t.At(35, 4).fg, 15);
  EXPECT_EQ(t.Text(27, 5, 17), "Owned By : No-one");
  EXPECT_EQ(t.Text(27, 6, 11), "Rent : $430");
  EXPECT_EQ(t.Text(27, 8, 28), "A very necessary part of the");
  EXPECT_EQ(t.Text(27, 9, 32), "Realm, for without this property");
  EXPECT_EQ(t.Text(27, 10, 23), "Woa.....Buy it now !!!!");
  EXPECT_EQ(t.Text(27, 12, 25), "Gold in Deedcroft : $2000");
  EXPECT_EQ(t.Text(27, 13, 25), "Gold in LORD Bank : $2500");  // gold 500 + bank 2000
  EXPECT_EQ(t.RowUtf8(18), "    Your in luck Ann Barak's Outhouse is not owned by anyone yet...");
  EXPECT_EQ(t.RowUtf8(19), "    Would you like to buy this property Ann [Y/N] :");
  EXPECT_EQ(t.RowUtf8(20), "    Well maybe next time Ann");
  EXPECT_EQ(t.RowUtf8(21), "    $$$ Press a Key $$$");
  EXPECT_EQ(t.Text(3, 4, 1), "╔");
  EXPECT_EQ(t.Text(5, 9, 13), "cost : $1,500");
  // An empty result means that the local screen and the caller's terminal agree on rows 1 to 24.
  EXPECT_EQ(CompareScreens(t, r.screen, 1, 24), "");
  // Declining leaves the money at 2000 and the property status at 0.
  EXPECT_EQ(r.extra, "2000 0");
}

TEST(PropertyCard, FrameColourIsOneToFifteen) {
  // The two ends of the range: draw 0 gives colour 1 and draw 14 gives colour 15, so the frame
  // does not come out in colour 0.
  for (uint32_t draw : {0u, 14u}) {
    LordDir dir;
    Shipped(dir);
    ChildResult r = RunAsCaller(dir, {1, 2000}, "yx ", [] { LandOnProperty(); }, {draw});
    TermScreen t;
    t.Feed(r.lineOutput);
    EXPECT_EQ(t.At(24, 1).fg, static_cast<int>(draw) + 1);
  }
}

TEST(TitleDeed, VariablePartOfEachSquare) {
  // What changes from square to square. A column1 of 0 marks a square without texts of its own,
  // and the loop then expects the plain fill in their place.
  struct Deed {
    int square;
    int band;
    const char* title1;
    int column1;
    const char* title2;
    int column2;
    const char* price;
    const char* lineA;
    const char* lineB;
  };
  // Titles start at their own columns because their lengths differ. They are fixed texts and need
  // not match the property file: square 3 is "Castle Stable" there and "STABLES" here.
  const Deed deeds[] = {
      {1, 12, "BARAKS", 9, "OUTHOUSE", 8, "cost : $1,500", "very small, but", "much needed woa!"},
      {3, 8, "CASTLE", 9, "STABLES", 9, "cost : $2,100", "the finest steeds", "in the Realm"},
      {4, 11, "LORDS", 9, "KEEP", 9, "cost : $3,100", "guarded fiercely", "by the Realms men"},
      {5, 10, "FOREST", 10, "CAVE", 11, "cost : $4,000", "dark and damp but", "well hidden"},
      {7, 13, "MYSTIC", 10, "CIRCLE", 10, "cost : $4,900", "alchemist home", "unknown power"},
      {8, 9, "WISHING", 10, "WELL", 11, "cost : $5,100", "great way to get", "your every wish"},
      {10, 12, "TURGONS", 9, "TAVERN", 9, "cost : $5,845", "best local hang", "out in town"},
      {12, 8, "COUNTY", 9, "STABLES", 9, "cost : $7,950", "sometimes can get", "a great deal here"},
      {13, 10, "FAIRY", 9, "GLENN", 9, "cost : $9,045", "Latesha's home", "small but cozy"},
      {14, 11, "SPARHAWKS", 9, "STORE", 10, "cost : $10,100", "buy anything you", "can think of here"},
      {16, 13, "VIOLETS", 9, "HOUSE", 10, "cost : $10,565", "good neighborhood", "beautiful owner"},
      {17, 9, "THE", 11, "INN", 11, "cost : $11,000", "all the beautiful", "girls are here"},
      {19, 7, "", 0, "", 0, "", "", ""},  // past the board: the fixed part only
  };
  for (const Deed& d : deeds) {
    SCOPED_TRACE(d.square);
    LordDir dir;
    // Draws the deed directly, without a property file or keys, so nothing else is on the screen.
    ChildResult r = RunAsCaller(dir, {}, "", [&] { DrawTitleDeed(d.square); });
    ASSERT_TRUE(r.returned);
    TermScreen t;
    t.Feed(r.lineOutput);
    // The outline is 20 cells wide, columns 3 to 22, which leaves 18 cells inside, columns 4 to
    // 21.
    EXPECT_EQ(t.Text(3, 4, 20), "╔══════════════════╗");
    EXPECT_EQ(t.Text(3, 6, 20), "╠══════════════════╣");
    EXPECT_EQ(t.Text(3, 12, 20), "╚══════════════════╝");
    EXPECT_EQ(t.At(3, 4).fg, 0);
    EXPECT_EQ(t.At(3, 4).bg, 7);
    for (int row : {5, 7, 11}) {
      EXPECT_EQ(t.Text(3, row, 1), "║");
      EXPECT_EQ(t.Text(22, row, 1), "║");
    }
    EXPECT_EQ(t.Text(4, 5, 18), "██████████████████");
    // The band is made of full blocks, which show the foreground colour, so fg is what the caller
    // sees. Both ends are checked to show that it spans the inside.
    EXPECT_EQ(t.At(4, 5).fg, d.band);
    EXPECT_EQ(t.At(21, 5).fg, d.band);
    if (d.column1 == 0) {
      // Without texts the title row and the price row keep their solid fill.
      EXPECT_EQ(t.Text(4, 7, 18), "██████████████████");
      EXPECT_EQ(t.Text(4, 9, 18), "██████████████████");
    } else {
      // The texts are plain ASCII, so the length in bytes is also the number of cells to read.
      EXPECT_EQ(t.Text(d.column1, 7, static_cast<int>(std::string(d.title1).size())), d.title1);
      EXPECT_EQ(t.At(d.column1, 7).fg, 0);
      EXPECT_EQ(t.At(d.column1, 7).bg, 7);
      EXPECT_EQ(t.Text(d.column2, 8, static_cast<int>(std::string(d.title2).size())), d.title2);
      EXPECT_EQ(t.Text(5, 9, static_cast<int>(std::string(d.price).size())), d.price);
      EXPECT_EQ(t.Text(5, 10, static_cast<int>(std::string(d.lineA).size())), d.lineA);
      EXPECT_EQ(t.Text(5, 11, static_cast<int>(std::string(d.lineB).size())), d.lineB);
    }
    EXPECT_EQ(CompareScreens(t, r.screen, 1, 24), "");
  }
}

TEST(Purchase, Branches) {
  // column and row20 together describe the whole row: column - 1 blanks, then the text. Where the
  // text brings its own four blanks, column is 1.
  struct Case {
    const char* what;
    int32_t money;
    const char* keys;
    bool bought;
    const char* extra;   // money and propertyStatus afterwards
    int column;          // where row 20's text starts
    const char* row20;
  };
  // The price is 1500, so 1500 gold is just enough and leaves 0, while 1499 is refused. In the
  // last case "q", "7" and Enter are skipped, "Y" answers the first question and "y" buys, leaving
  // 5000 - 1500 = 3500.
  const Case cases[] = {
      {"money equal to the price", 1500, "yy ", true, "0 1", 5, "Thanks for your purchase Ann"},
      {"one gold below", 1499, "yY ", false, "1499 0", 1, "    Ann you don't have enough GOLD to buy this.."},
      {"negative balance", -10, "yy ", false, "-10 0", 1, "    Ann you don't have enough GOLD to buy this.."},
      {"N declines", 5000, "yN ", false, "5000 0", 5, "Well maybe next time Ann"},
      {"another key ends the offer silently", 5000, "yx ", false, "5000 0", 1, ""},
      {"other keys at the question are ignored", 5000, "q7\rYy ", true, "3500 1", 5, "Thanks for your purchase Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LordDir dir;
    const std::string before = Shipped(dir);
    ChildResult r = RunAsCaller(dir, {1, c.money}, c.keys, [] { LandOnProperty(); });
    ASSERT_TRUE(r.returned) << r.exitCode;
    EXPECT_EQ(r.extra, c.extra);
    TermScreen t;
    t.Feed(r.lineOutput);
    // The whole row is compared, so a message left over from another branch would fail here; for
    // the silent ending the row must be blank.
    EXPECT_EQ(t.RowUtf8(20), std::string(static_cast<std::size_t>(c.column - 1), ' ') + c.row20);
    EXPECT_EQ(t.RowUtf8(21), "    $$$ Press a Key $$$");
    std::string after = dir.Read("PROPERTY.DAT");
    // A purchase rewrites a record in place; the file must not grow or shrink.
    ASSERT_EQ(after.size(), before.size());
    // The first 780 bytes are record 0, the stable. A write at the wrong offset would show up
    // here.
    EXPECT_EQ(after.substr(0, 780), before.substr(0, 780));  // the other property
    PropertyRecord bought = RecordAt(after, 1);
    if (c.bought) {
      EXPECT_EQ(bought.ownerRealName, "Ann Archer");
      EXPECT_EQ(bought.ownerAlias, "`!Ann");
      EXPECT_EQ(bought.status, 1);
      // Price and name are checked too, because buying must change the owner and status and leave
      // the rest of the record as it was.
      EXPECT_EQ(bought.cost, 1500);
      EXPECT_EQ(bought.propertyName, "Barak's Outhouse");
    } else {
      // A refused or declined offer must leave the file the same byte for byte.
      EXPECT_EQ(after, before);
    }
  }
}

TEST(Purchase, BoughtOnAnotherNodeSinceTheCardWasDrawn) {
  LordDir dir;
  Shipped(dir);
  // Same square, name and price as the card showed; only the owner and the status differ.
  PropertyFixture bos = kOuthouse;
  bos.status = 1;
  bos.ownerRealName = "Bo Baker";
  bos.ownerAlias = "`@Bo";
  const std::string boughtElsewhere = PropertyFile({kStable, bos});
  // The steps of a landing are called one by one, so that the file can change between reading the
  // record and buying. The single key "y" accepts the offer.
  ChildResult r = RunAsCaller(dir, {1, 2000}, "y", [&] {
    // Reads the record while it is still for sale, as the card would.
    FindProperty(1);
    dir.Write("PROPERTY.DAT", boughtElsewhere);
    // Puts the cursor on row 18, where the offer starts after a card, so the messages fall on
    // their usual rows.
    MoveCursor(5, 18);
    OfferPurchase();
  });
  ASSERT_TRUE(r.returned) << r.exitCode;
  EXPECT_EQ(r.extra, "2000 0");
  // Bo's purchase must survive: writing back the record read earlier would replace him with Ann.
  EXPECT_EQ(dir.Read("PROPERTY.DAT"), boughtElsewhere);
  TermScreen t;
  t.Feed(r.lineOutput);
  EXPECT_EQ(t.RowUtf8(20), "    Too late Ann, someone else just bought it!");
  EXPECT_EQ(r.lineOutput.find("Thanks"), std::string::npos);
}

// What the lock shows may be a record no node writes (a status other than
// owned or for sale) or one moved to another square since the card was
// read: the purchase then stops, pointing to lordsim fscheck, with nothing
// written and nothing paid.
TEST(Purchase, RecordNoNodeCouldHaveWrittenStopsWithoutWriting) {
  PropertyFixture torn = kOuthouse;
  torn.status = 0;
  PropertyFixture moved = kCircle;  // record 1 now says square 7
  const std::pair<const char*, std::string> cases[] = {
      {"status 0", PropertyFile({kStable, torn})},
      {"another square at the record", PropertyFile({kStable, moved})},
  };
  // Both cases accept the offer with enough gold, so only the changed record can stop the
  // purchase.
  for (const auto& [what, during] : cases) {
    SCOPED_TRACE(what);
    LordDir dir;
    Shipped(dir);
    ChildResult r = RunAsCaller(dir, {1, 2000}, "y", [&] {
      FindProperty(1);
      // Replaces the file after the record was read, so only a second read at the purchase can
      // notice.
      dir.Write("PROPERTY.DAT", during);
      MoveCursor(5, 18);
      OfferPurchase();
    });
    // The child ended instead of coming back from the offer, but with exit code 0: an orderly
    // stop, not a crash.
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.ConsoleHas(
        "If no one changed PROPERTY.DAT by hand, this machine does not see what other machines write there: run "
        "lordsim fscheck on the LORD directory"));
    EXPECT_EQ(r.extra, "2000 0") << "nothing paid";
    EXPECT_EQ(dir.Read("PROPERTY.DAT"), during) << "nothing written";
    EXPECT_EQ(r.lineOutput.find("Thanks"), std::string::npos);
  }
}

TEST(Purchase, PropertyFileGoneAtTheWriteStopsWithMoneyUntouched) {
  LordDir dir;
  Shipped(dir);
  ChildResult r = RunAsCaller(dir, {1, 2000}, "y", [&] {
    FindProperty(1);
    // The file was there when the record was read and is gone when the purchase needs it.
    dir.Remove("PROPERTY.DAT");
    MoveCursor(5, 18);
    OfferPurchase();
  });
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.ConsoleHas("PROPERTY.DAT not found!"));
  EXPECT_TRUE(r.ConsoleHas("Halting!!!\a"));
  // Money and status are unchanged, so the payment must not come before the file has been opened.
  EXPECT_EQ(r.extra, "2000 0");
}

TEST(Landing, SquareWithoutRecordShowsNothingAndGoesOn) {
  // With either key the landing must go on without a purchase.
  for (const char* keys : {"y", "n"}) {
    SCOPED_TRACE(keys);
    LordDir dir;
    // Squares 1 and 7 have records and the caller stands on 3, so there is a record on either side
    // that a loose search could pick.
    dir.Write("PROPERTY.DAT", PropertyFile({kOuthouse, kCircle}));
    const std::string before = dir.Read("PROPERTY.DAT");
    ChildResult r = RunAsCaller(dir, {3, 2000}, keys, [] { LandOnProperty(); });
    // A missing record lets the visit continue, where a missing file ends it.
    EXPECT_TRUE(r.returned) << r.exitCode;
    EXPECT_TRUE(r.ConsoleHas("PROPERTY.DAT has no record for square 3"));
    EXPECT_EQ(r.extra, "2000 0");
    EXPECT_EQ(dir.Read("PROPERTY.DAT"), before);
    // Neither of the properties on file may be shown in place of the missing one.
    EXPECT_EQ(r.lineOutput.find("Barak"), std::string::npos);
    EXPECT_EQ(r.lineOutput.find("Mystic"), std::string::npos);
  }
}

namespace {
// shownName differs from propertyName only where the name holds control bytes, which must not
// reach the caller's terminal as they are.
struct OfferCase {
  std::string what;
  std::string alias;         // the caller's alias in the drop file
  std::string propertyName;  // as PROPERTY.DAT holds it
  std::string shownName;     // as the caller must see it
};

// gtest finds this function by the argument's type and uses it to print a case; otherwise it would
// fall back to dumping the bytes of the struct.
void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.what; }

class PurchaseOffer : public ::testing::TestWithParam<OfferCase> {};

// The offer line carries the whole name whatever the alias's length; a line
// longer than the screen wraps onto the next row, and the rows the Part
// places afterwards stay where they are.
TEST_P(PurchaseOffer, WritesTheWholeName) {
  const OfferCase& c = GetParam();
  LordDir dir;
  PropertyFixture p = kOuthouse;
  p.name = c.propertyName;
  dir.Write("PROPERTY.DAT", PropertyFile({p}));
  // Ann with only the alias replaced, so a difference in the output comes from the names.
  TestPlayer caller = Ann();
  caller.alias = c.alias;
  ChildResult r = RunAsCaller(dir, {1, 2000, caller}, "yn ", [] { LandOnProperty(); });
  ASSERT_TRUE(r.returned) << r.exitCode;

  // The screen as the offer line leaves it, before row 19 is written over it.
  const std::size_t question = r.lineOutput.find("Would you like");
  // If the question were missing, question would be npos and the cut below would feed the whole
  // output.
  ASSERT_NE(question, std::string::npos);
  TermScreen offer;
  offer.Feed(std::string_view(r.lineOutput).substr(0, question));
  // The longest case has 17 + 30 + 1 + 255 + 30 = 333 characters, which fill five rows of 80, from
  // row 18 to row 22.
  const std::string wanted = "    Your in luck " + c.alias + " " + c.shownName + " is not owned by anyone yet...";
  // Joins whole rows until the expected length is reached, which undoes the wrapping. A short line
  // needs only row 18.
  std::string line;
  for (int row = 18; row <= 24 && line.size() < wanted.size(); ++row) line += offer.Text(1, row, 80);
  EXPECT_EQ(line.substr(0, wanted.size()), wanted);
  // Past the expected text the last row must be blank, so nothing was written twice or left
  // behind.
  EXPECT_EQ(line.find_first_not_of(' ', wanted.size()), std::string::npos) << line;

  TermScreen t;
  t.Feed(r.lineOutput);
  // The prompt stands on row 21 even where the offer line has run over that row.
  EXPECT_EQ(t.Text(5, 21, 19), "$$$ Press a Key $$$");
  EXPECT_EQ(CompareScreens(t, r.screen, 1, 24), "") << "the local console and the caller's terminal differ";
}

const std::string kAlias20 = "Thessaly Wintermoore";  // LORD's longest alias
// Thirty characters, ten more than the alias above, to show that the line does not depend on that
// length.
const std::string kAlias30 = "Aldebrand of the Long Marshes!";

std::vector<OfferCase> OfferCases() {
  // The values are test name, alias, name on file and name shown. In the control byte case ESC and
  // BEL each become one dot, so the name keeps its length and "[2J" is shown as text instead of
  // clearing the screen.
  std::vector<OfferCase> cases = {
      {"ShortAlias", "Ann", "Barak's Outhouse", "Barak's Outhouse"},
      {"Alias16", "Thessaly Wintery", "Barak's Outhouse", "Barak's Outhouse"},
      {"Alias30", kAlias30, "Barak's Outhouse", "Barak's Outhouse"},
      {"ControlBytesShownAsDots", "Ann", "Barak's\x1b[2J\x07Outhouse", "Barak's.[2J.Outhouse"},
      {"NameLongerThanTheScreen", "Ann", std::string(150, 'W'), std::string(150, 'W')},
      {"LongestNameAndAlias", kAlias30, std::string(255, 'N'), std::string(255, 'N')},
  };
  // Each shipped name beside LORD's longest alias.
  for (const CatalogueEntry& e : kCatalogue)
    cases.push_back({"Alias20Square" + std::to_string(e.square), kAlias20, std::string(e.name), std::string(e.name)});
  return cases;
}

// The what field is used directly as the test name, so it must consist of letters and digits and
// be unique in the list; the square number does that for the catalogue cases.
INSTANTIATE_TEST_SUITE_P(Purchase, PurchaseOffer, ::testing::ValuesIn(OfferCases()),
                         [](const ::testing::TestParamInfo<OfferCase>& info) { return info.param.what; });
}  // namespace
