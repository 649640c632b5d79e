// Rent on both paths, the owner's search in PLAYER.DAT and where the letter goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dosfile.h"
#include "tests/property/property_fixtures.h"
#include "tests/support/term_screen.h"

namespace {
PropertyFixture Stable(const std::string& realName, const std::string& alias, int16_t status = 1) {
  return {3, "Castle Stable", 2100, 520, status, realName, alias};
}
TestPlayer Named(const std::string& first, const std::string& last) {
  TestPlayer p;
  p.firstName = first;
  p.lastName = last;
  p.alias = "`2" + first;
  return p;
}
}  // namespace

TEST(Rent, Branches) {
  struct Case {
    const char* what;
    PropertyFixture property;
    std::vector<TestPlayer> players;
    int32_t money;
    const char* keys;
    const char* extra;      // money afterwards
    const char* mailFile;   // "" when no letter is written
    const char* letterStart;
    bool ownerNotFound;
  };
  const Case cases[] = {
      {"N on a property for sale", Stable("No-one", "No-one", 5), {Ann(), Bo()}, 2000, "n", "2000 0", "", "", false},
      {"N on an owned property", Stable("Bo Baker", "`@Bo"), {Ann(), Bo()}, 2000, "n ", "1480 0", "MAIL1.DAT",
       "\r`2\r`%", false},
      {"Y on an owned property", Stable("Bo Baker", "`@Bo"), {Ann(), Bo()}, 2000, "y ", "1480 0", "MAIL1.DAT",
       "\r\n`2\r\n`2\r\n`%", false},
      {"Y on the caller's own property", Stable("Ann Archer", "`!Ann"), {Ann(), Bo()}, 2000, "y ", "1480 0",
       "MAIL0.DAT", "\r\n`2\r\n`2", false},
      {"N on the caller's own property", Stable("Ann Archer", "`!Ann"), {Ann(), Bo()}, 2000, "n ", "1480 0",
       "MAIL0.DAT", "\r`2\r`%", false},
      {"rent larger than the money", Stable("Bo Baker", "`@Bo"), {Ann(), Bo()}, 100, "n ", "-420 0", "MAIL1.DAT",
       "\r`2", false},
      {"owner twice in PLAYER.DAT: the first gets it", Stable("Bo Baker", "`@Bo"), {Ann(), Bo(), Bo()}, 2000, "y ",
       "1480 0", "MAIL1.DAT", "\r\n`2", false},
      {"owner gone from PLAYER.DAT", Stable("Cy Cole", "`3Cy"), {Ann(), Bo(), Named("Di", "Dale")}, 2000, "n ",
       "1480 0", "", "", true},
      {"owner's name differs in case only", Stable("bo baker", "`@Bo"), {Ann(), Bo()}, 2000, "y ", "1480 0", "", "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LordDir dir;
    dir.WritePlayers(c.players);
    dir.Write("PROPERTY.DAT", PropertyFile({{1, "Barak's Outhouse", 1500, 430}, c.property}));
    const std::string propertiesBefore = dir.Read("PROPERTY.DAT");
    const std::string playersBefore = dir.Read("PLAYER.DAT");
    ChildResult r = RunAsCaller(dir, {3, c.money}, c.keys, [] { LandOnProperty(); });
    ASSERT_TRUE(r.returned) << r.exitCode;
    EXPECT_EQ(r.extra, c.extra);
    for (const char* mail : {"MAIL0.DAT", "MAIL1.DAT", "MAIL2.DAT"}) {
      if (std::string(mail) == c.mailFile) {
        EXPECT_EQ(dir.Read(mail).rfind(c.letterStart, 0), 0u) << mail;
      } else {
        EXPECT_FALSE(dir.Exists(mail)) << mail;
      }
    }
    bool notFoundLine = false;
    for (const std::string& l : r.consoleLog) notFoundLine |= l.find("not found") != std::string::npos;
    EXPECT_EQ(notFoundLine, c.ownerNotFound);
    EXPECT_EQ(dir.Read("PROPERTY.DAT"), propertiesBefore);
    EXPECT_EQ(dir.Read("PLAYER.DAT"), playersBefore);  // rent never touches LORD records
    if (c.property.status == 5) {
      EXPECT_EQ(r.lineOutput.find("RENT"), std::string::npos);
    }
  }
}

TEST(Rent, QuickRentScreen) {
  LordDir dir;
  dir.WritePlayers({Ann(), Bo()});
  dir.Write("PROPERTY.DAT", PropertyFile({Stable("Bo Baker", "`@Bo")}));
  ChildResult r = RunAsCaller(dir, {3, 100}, "n ", [] { LandOnProperty(); });
  ASSERT_TRUE(r.returned) << r.exitCode;
  TermScreen t;
  t.Feed(r.lineOutput);
  EXPECT_EQ(t.RowUtf8(1), "    PAYING YOUR RENT at Castle Stable");
  EXPECT_EQ(t.RowUtf8(2), "=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
  EXPECT_EQ(t.RowUtf8(4), " Ann Your GOLD : $100");
  EXPECT_EQ(t.RowUtf8(6), " Taking rent from you Ann for landing on Castle Stable");
  EXPECT_EQ(t.RowUtf8(7), " The Rent for this property is $520 GOLD");
  EXPECT_EQ(t.RowUtf8(9), " Ann You now have $-420 GOLD");
  EXPECT_EQ(t.RowUtf8(11), "   =========================================================");
  EXPECT_EQ(t.RowUtf8(12), "   =        The owner of this property is Bo");
  EXPECT_EQ(t.RowUtf8(13), "   =        They will be notified of your stay !!!");
  EXPECT_EQ(t.RowUtf8(14), "   =========================================================");
  EXPECT_EQ(t.RowUtf8(17), "$$$$ PRESS ENTER $$$$");
  EXPECT_EQ(t.At(43, 12).fg, 12);  // the owner's alias in its own colour
  EXPECT_EQ(CompareScreens(t, r.screen, 1, 24), "");
}

TEST(Rent, CardLinesForAnOwnedProperty) {
  LordDir dir;
  dir.WritePlayers({Ann(), Bo()});
  dir.Write("PROPERTY.DAT", PropertyFile({Stable("Bo Baker", "`@Bo")}));
  ChildResult r = RunAsCaller(dir, {3, 2000}, "y ", [] { LandOnProperty(); });
  ASSERT_TRUE(r.returned) << r.exitCode;
  TermScreen t;
  t.Feed(r.lineOutput);
  EXPECT_EQ(t.Text(27, 5, 13), "Owned By : Bo");
  EXPECT_EQ(t.RowUtf8(18), "    Well Ann,  Bo owns this property");
  EXPECT_EQ(t.RowUtf8(19), "    today.. Looks like you'll be payin some RENT !!!.");
  // The card's money line still shows the balance from before the rent.
  EXPECT_EQ(t.Text(27, 12, 25), "Gold in Deedcroft : $2000");
  EXPECT_EQ(t.RowUtf8(21), "    $$$ Press a Key $$$");
  EXPECT_EQ(CompareScreens(t, r.screen, 1, 24), "");
}

// PLAYER.DAT gone when the owner is looked up: the rent stays taken, no
// letter goes anywhere, and the quick path's screen has been shown whole
// before the search (only the key wait is left out).
TEST(Rent, PlayerFileMissingHalts) {
  struct {
    const char* keys;
    int row;
    const char* shown;
  } cases[] = {
      {"y ", 19, "    today.. Looks like you'll be payin some RENT !!!."},
      {"n ", 9, " Ann You now have $1480 GOLD"},
      {"n ", 13, "   =        They will be notified of your stay !!!"},
      {"n ", 17, "$$$$ PRESS ENTER $$$$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + std::to_string(c.row));
    LordDir dir;
    dir.Write("PROPERTY.DAT", PropertyFile({Stable("Bo Baker", "`@Bo")}));
    ChildResult r = RunAsCaller(dir, {3, 2000}, c.keys, [] { LandOnProperty(); });
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.ConsoleHas("PLAYER.DAT not found!"));
    EXPECT_TRUE(r.ConsoleHas("Halting!!!\a"));
    EXPECT_EQ(r.extra, "1480 0");  // the rent stays taken
    EXPECT_FALSE(dir.Exists("MAIL1.DAT"));
    TermScreen t;
    t.Feed(r.lineOutput);
    EXPECT_EQ(t.RowUtf8(c.row), c.shown);
  }
}

namespace {
// The caller hangs up once the node waits for a lock.
void HangUpInTheWait() {
  static bool hungUp = false;  // one child per case: once in each
  if (!hungUp) static_cast<FakePlatform&>(*platform).lineKeys.push_back({kScriptHangUp, 0});
  hungUp = true;
  TestWhileLockBusy();
}

// Another node's open-file lock on the whole file: it conflicts with the
// child's record lock; -1 when it cannot be taken.
int HoldWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

// The owner's letter cannot be written before the visit ends: the caller
// hangs up while another node holds the mail file, or the mail file cannot
// be opened. The rent, whose letter never came, is not taken, on either path.
TEST(Rent, NoRentWithoutItsLetter) {
  const std::string lord = "`2A letter from LORD\r\n\x1a";
  struct Case {
    const char* what;
    bool held;  // else MAIL1.DAT is a directory
    int exitCode;
    const char* lastLine;
  };
  const Case cases[] = {
      {"hang-up while the mail file is held", true, 0, "Carrier Dropped, returning TO BBS."},
      {"mail file that cannot be opened", false, 5, "Runtime error 5 at WriteRentLetter (MAIL1.DAT)."},
  };
  for (const Case& c : cases) {
    for (const char* keys : {"y", "n"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + keys);
      LordDir dir;
      dir.WritePlayers({Ann(), Bo()});
      dir.Write("PROPERTY.DAT", PropertyFile({Stable("Bo Baker", "`@Bo")}));
      int held = -1;
      if (c.held) {
        dir.Write("MAIL1.DAT", lord);
        held = HoldWholeFile(dir.File("MAIL1.DAT"));
        ASSERT_GE(held, 0);
      } else {
        ::mkdir(dir.File("MAIL1.DAT").c_str(), 0755);
      }
      ChildResult r = RunInChild(
          dir.path(),
          [&](FakePlatform& fake) {
            AddKeys(fake.lineKeys, keys);
            fake.onExit = [](std::string& extra) {
              extra = std::to_string(game.daily.moneyOnHand) + " " + std::to_string(game.daily.propertyStatus);
            };
          },
          [&] {
            BeginTestVisit(true, Ann());
            doorPaths.playerFile = dir.File("PLAYER.DAT");  // the cut-off saves the caller's record
            SetLockWaitHook(HangUpInTheWait);
            game.daily.position = 3;
            game.daily.moneyOnHand = 2000;
            LandOnProperty();
          });
      if (held >= 0) ::close(held);
      EXPECT_FALSE(r.returned);
      EXPECT_EQ(r.exitCode, c.exitCode);
      EXPECT_TRUE(r.ConsoleHas(c.lastLine)) << ::testing::PrintToString(r.consoleLog);
      EXPECT_EQ(r.extra, "2000 0") << "rent taken without its letter";
      if (c.held) {
        EXPECT_EQ(dir.Read("MAIL1.DAT"), lord);
      }
    }
  }
}

TEST(Rent, PropertyFileMissingOnTheQuickPathHalts) {
  LordDir dir;
  dir.WritePlayers({Ann(), Bo()});
  ChildResult r = RunAsCaller(dir, {3, 2000}, "n", [] { LandOnProperty(); });
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.ConsoleHas("PROPERTY.DAT not found!"));
  EXPECT_EQ(r.extra, "2000 0");
}

// The second rent of a visit to the same owner searches PLAYER.DAT from its
// first record again, each record read once: nothing is kept from the first
// rent, so a nearer record that now holds the owner's name gets the letter.
namespace {
int playerReads = 0;
int CountPlayerReads(const char* op, const std::string& path) {
  if (std::string(op) == "read" && path.find("PLAYER.DAT") != std::string::npos) ++playerReads;
  return 0;
}
}  // namespace

TEST(Rent, SameOwnerAgainIsSearchedFromTheStart) {
  struct {
    const char* what;
    std::vector<TestPlayer> playersLater;  // PLAYER.DAT at the second rent
    int64_t secondOwner;
    int secondReads;
  } cases[] = {
      {"file unchanged", {Ann(), Named("Cy", "Cole"), Bo()}, 2, 3},
      {"a nearer record holds the name too", {Ann(), Bo(), Bo()}, 1, 2},
      {"owner moved to the front", {Bo(), Ann(), Named("Cy", "Cole")}, 0, 1},
      {"owner gone", {Ann(), Named("Cy", "Cole"), Named("Di", "Dale")}, -1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LordDir dir;
    dir.WritePlayers({Ann(), Named("Cy", "Cole"), Bo()});
    ChildResult r = RunInChild(dir.path(), nullptr, [&] {
      BeginTestVisit(true, Ann(), false);
      SetFileFaultHook(CountPlayerReads);
      currentProperty.ownerRealName = "Bo Baker";
      const int64_t first = FindOwnerRecord();
      const int firstReads = playerReads;
      dir.WritePlayers(c.playersLater);
      playerReads = 0;
      const int64_t second = FindOwnerRecord();
      ConsoleLine(std::to_string(first) + " " + std::to_string(firstReads) + " " + std::to_string(second) + " " +
                  std::to_string(playerReads));
    });
    EXPECT_TRUE(r.ConsoleHas("2 3 " + std::to_string(c.secondOwner) + " " + std::to_string(c.secondReads)));
  }
}
