// The real deedcr in a LORD directory that others can write to: links
// planted in place of its files, LORD reset during a visit, record numbers
// that name no record, and a drop file owned by LORD's own user.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "common/le.h"
#include "door/host_player.h"
#include "fuzz/visit_checks.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "tests/support/auto_caller.h"
#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

namespace {
const std::string kDeedcr = std::string(DEED_BUILD_DIR) + "/deedcr";

int Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mday;
}

std::string DailyBytes(const std::string& realName, int visitDay) {
  return ::DailyBytes(realName, "`2" + realName.substr(0, realName.find(' ')), visitDay, 18, 4321);
}

std::vector<TestPlayer> Players(const std::vector<std::string>& firstNames) {
  std::vector<TestPlayer> out;
  for (const auto& n : firstNames) {
    TestPlayer p;
    p.firstName = n;
    p.lastName = "Smith";
    p.alias = "`3" + n;
    out.push_back(p);
  }
  return out;
}

// Every file of a directory by name, with its bytes (links shown as "->target").
std::map<std::string, std::string> Snapshot(const LordDir& d) {
  std::map<std::string, std::string> out;
  if (DIR* dir = ::opendir(d.path().c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      char target[4096];
      ssize_t len = ::readlink(d.File(n).c_str(), target, sizeof target);
      if (len >= 0)
        out[n] = "->" + std::string(target, static_cast<std::size_t>(len));
      else if (::lstat(d.File(n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        out[n] = d.Read(n);
      else
        out[n] = "(not a file)";
    }
    ::closedir(dir);
  }
  return out;
}

// A LORD directory for the caller Ann (PLAYER.DAT record `record`, after
// players of other names), and a directory outside it that holds what links
// may lead to.
struct Hostile {
  LordDir dir;
  LordDir outside;
  int record = 0;
  explicit Hostile(int callerRecord = 0) : record(callerRecord) {
    std::vector<std::string> names = {"Cy", "Di", "Ed", "Flo", "Gus", "Hal"};
    names.resize(static_cast<std::size_t>(callerRecord));
    std::vector<TestPlayer> players = Players(names);
    players.insert(players.begin() + callerRecord, TestPlayer{});
    players.push_back(Players({"Bo"})[0]);
    dir.WritePlayers(players);
    dir.InstallShippedData();
    dir.WriteMonsters();
    dir.WriteDropFile("1", callerRecord, TestPlayer{}, 30, 1);
    outside.Write("passwd", "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n");
  }
  void Link(const std::string& name, const std::string& target) const {
    ::unlink(dir.File(name).c_str());
    ASSERT_EQ(::symlink(target.c_str(), dir.File(name).c_str()), 0) << name;
  }
  void SetDropLine1(const std::string& text) const {
    std::string drop = dir.Read("INFO.1");
    dir.Write("INFO.1", text + drop.substr(drop.find("\r\n")));
  }
  // Every property owned by the last player of PLAYER.DAT, Bo.
  void BoOwnsEverything() const {
    std::string props = dir.Read("PROPERTY.DAT");
    for (std::size_t at = 0; at + kPropertyRecordSize <= props.size(); at += kPropertyRecordSize) {
      PropertyRecord r;
      DecodePropertyRecord(reinterpret_cast<const uint8_t*>(props.data() + at), r);
      r.ownerRealName = "Bo Smith";
      r.ownerAlias = "`3Bo";
      r.status = kPropertyOwned;
      EncodePropertyRecord(r, reinterpret_cast<uint8_t*>(props.data() + at));
    }
    dir.Write("PROPERTY.DAT", props);
  }
};

struct Row {
  const char* name;
  int callerRecord;  // the caller's record number in PLAYER.DAT
  std::function<void(Hostile&)> arrange;
  // What happens during the visit; by default the caller hangs up at the title.
  std::function<void(Hostile&, PtyProcess&)> during;
  int exitCode;
  std::string message;  // on the BBS log or the console
  std::function<void(const Hostile&, const std::map<std::string, std::string>& before)> check;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

void ExpectUnchanged(const Hostile& h, const std::map<std::string, std::string>& before, const std::string& name) {
  auto it = before.find(name);
  ASSERT_NE(it, before.end()) << name;
  EXPECT_EQ(h.dir.Read(name), it->second) << name << " was changed";
}

const std::string kPlayersAfterReset = [] {
  LordDir d;
  d.WritePlayers(Players({"New", "Game"}));
  return d.Read("PLAYER.DAT");
}();
const std::string kOthersAtTheNumber = [] {
  LordDir d;
  d.WritePlayers(Players({"Ike", "Jo", "Kay", "Lu", "Mo", "Ned", "Oz"}));
  return d.Read("PLAYER.DAT");
}();

const std::string kTitle = "< Tap a Key >";

// LORD reset while player 5 plays: PLAYER.DAT becomes `players` at the
// title; none of it may be written over, no record added.
Row PlayerFileReplacedRow(const char* name, const std::string& players) {
  return Row{name, 5, nullptr,
             [players](Hostile& h, PtyProcess& p) {
               ASSERT_TRUE(p.WaitFor(kTitle));
               h.dir.Write("PLAYER.DAT", players);
               p.HangUp();
             },
             0, "PLAYER.DAT no longer holds your record! It was not saved.",
             [players](const Hostile& h, const auto&) { EXPECT_EQ(h.dir.Read("PLAYER.DAT"), players); }};
}

// Five other callers, then Ann, in DCR.DAT.
void OthersThenAnn(Hostile& h) {
  std::string daily;
  for (const char* n : {"Cy Smith", "Di Smith", "Ed Smith", "Flo Smith", "Gus Smith"}) daily += DailyBytes(n, 1);
  h.dir.Write("DCR.DAT", daily + DailyBytes("Ann Archer", Today() % 28 + 1));
}

// The DCR.DAT of a game reset: six callers, Ann not among them.
std::string OtherCallersOnly() {
  std::string others;
  for (const char* n : {"Ike Smith", "Jo Smith", "Kay Smith", "Lu Smith", "Mo Smith", "Ned Smith"})
    others += DailyBytes(n, 2);
  return others;
}

// Drop-file line 1 is `line`, a number that names no record: met like one
// beyond the end before any record is read; PLAYER.DAT is unchanged and the
// line goes back as it was read. The caller is record 1, so that a number
// read as 0 shows.
Row RecordNumberRow(const char* name, const std::string& line, std::function<void(Hostile&)> more = nullptr) {
  return Row{name, 1,
             [line, more](Hostile& h) {
               h.SetDropLine1(line);
               if (more) more(h);
             },
             [](Hostile&, PtyProcess&) {}, 100, "Runtime error 100 at LoadHostPlayer (PLAYER.DAT record " + line + ")",
             [line](const Hostile& h, const auto& before) {
               ExpectUnchanged(h, before, "PLAYER.DAT");
               EXPECT_EQ(h.dir.DropLine("1", 1), line);
             }};
}

class HostileDirectory : public ::testing::TestWithParam<Row> {};

TEST_P(HostileDirectory, NothingIsWrittenWhereItMustNotBe) {
  const Row& row = GetParam();
  Hostile h(row.callerRecord);
  if (row.arrange) row.arrange(h);
  if (::testing::Test::IsSkipped()) return;
  const auto outsideBefore = Snapshot(h.outside);
  const auto before = Snapshot(h.dir);
  {
    PtyProcess p({kDeedcr, "1", h.dir.path()}, h.dir.path());
    if (row.during)
      row.during(h, p);
    else if (p.WaitFor("< Tap a Key >"))  // unless the program has stopped before
      p.HangUp();
    EXPECT_EQ(p.Wait(), row.exitCode) << p.errors();
    const std::string seen = p.errors() + p.output();
    EXPECT_NE(seen.find(row.message), std::string::npos) << seen;
  }
  // Outside the LORD directory nothing is changed, and nothing made.
  EXPECT_EQ(Snapshot(h.outside), outsideBefore);
  if (row.check) row.check(h, before);
}

INSTANTIATE_TEST_SUITE_P(
    RealVisit, HostileDirectory,
    ::testing::Values(
        // The fixed name of an earlier temporary drop file, planted as a link.
        Row{"TemporaryDropFileNameIsALink", 0,
            [](Hostile& h) { h.Link("INFO.1.$$$", h.outside.File("passwd")); },
            nullptr, 0, "Carrier Dropped",
            [](const Hostile& h, const auto&) {
              struct stat st;
              ASSERT_EQ(::lstat(h.dir.File("INFO.1").c_str(), &st), 0);
              EXPECT_TRUE(S_ISREG(st.st_mode));
              EXPECT_EQ(h.dir.DropLine("1", 7), "Ann");
            }},
        // A day count of 111 would free every property, and the write-back
        // would go into the other file.
        Row{"DateFileLeadsOut", 0,
            [](Hostile& h) {
              h.outside.Write("date", std::string("\x05\x00\x6f\x01", 4));
              h.Link("DCRDATE.DAT", h.outside.File("date"));
              h.BoOwnsEverything();
            },
            nullptr, 5, "Runtime error 5 at WeeklyCheck (DCRDATE.DAT)",
            [](const Hostile& h, const auto& before) { ExpectUnchanged(h, before, "PROPERTY.DAT"); }},
        Row{"DateFileDangles", 0, [](Hostile& h) { h.Link("DCRDATE.DAT", h.outside.File("made-by-deedcr")); }, nullptr,
            5, "Runtime error 5 at WeeklyCheck (DCRDATE.DAT)", nullptr},
        Row{"DailyFileLeadsOut", 0,
            [](Hostile& h) {
              h.outside.Write("dcr", DailyBytes("Cy Smith", 1) + std::string(100, 'T'));
              h.Link("DCR.DAT", h.outside.File("dcr"));
            },
            nullptr, 5, "Runtime error 5 at RegisterVisit (DCR.DAT)", nullptr},
        Row{"DailyFileDangles", 0, [](Hostile& h) { h.Link("DCR.DAT", h.outside.File("made-by-deedcr")); }, nullptr, 5,
            "Runtime error 5 at CreateDailyFile (DCR.DAT)", nullptr},
        // Anyone may make a FIFO there: the open must not wait for a writer.
        Row{"DailyFileIsAFifo", 0,
            [](Hostile& h) { ASSERT_EQ(::mkfifo(h.dir.File("DCR.DAT").c_str(), 0644), 0); }, nullptr, 5,
            "Runtime error 5 at RegisterVisit (DCR.DAT)", nullptr},
        // Links that stay inside the LORD directory are the sysop's own
        // arrangement and keep working: files are read and written through
        // them, and they are still links afterwards.
        Row{"LinksInsideTheDirectoryKeepWorking", 0,
            [](Hostile& h) {
              ASSERT_EQ(::mkdir(h.dir.File("data").c_str(), 0755), 0);
              ASSERT_EQ(::mkdir(h.dir.File("nodes").c_str(), 0755), 0);
              h.dir.Write("data/DCRDATE.DAT", std::string(1, static_cast<char>(Today() % 28 + 1)) + std::string("\0\2", 2));
              h.Link("DCRDATE.DAT", "data/DCRDATE.DAT");
              h.dir.Write("data/DCR.DAT", DailyBytes("Cy Smith", 1));
              h.Link("DCR.DAT", h.dir.File("data/DCR.DAT"));
              ASSERT_EQ(::rename(h.dir.File("INFO.1").c_str(), h.dir.File("nodes/INFO.1").c_str()), 0);
              h.Link("INFO.1", "nodes/INFO.1");
            },
            nullptr, 0, "Carrier Dropped",
            [](const Hostile& h, const auto& before) {
              for (const char* name : {"DCRDATE.DAT", "DCR.DAT", "INFO.1"}) EXPECT_EQ(Snapshot(h.dir)[name], before.at(name));
              EXPECT_EQ(h.dir.Read("data/DCRDATE.DAT"), std::string(1, static_cast<char>(Today())) + std::string("\0\3", 2));
              std::string daily = h.dir.Read("data/DCR.DAT");
              ASSERT_EQ(daily.size(), 2 * kDailyRecordSize);
              DailyRecord ann;
              DecodeDailyRecord(reinterpret_cast<const uint8_t*>(daily.data() + kDailyRecordSize), ann);
              EXPECT_EQ(ann.realName, "Ann Archer");
              std::string drop = h.dir.Read("nodes/INFO.1");
              EXPECT_NE(drop.find("\r\n29\r\n"), std::string::npos) << drop;
            }},
        // LORD reset: a new game of two players while player 5 plays.
        PlayerFileReplacedRow("PlayerFileReplacedByANewGame", kPlayersAfterReset),
        PlayerFileReplacedRow("PlayerFileHoldsAnotherAtTheNumber", kOthersAtTheNumber),
        // DCR.DAT emptied, or replaced by other callers, once the board has
        // read the caller's record.
        Row{"DailyFileEmptied", 5, OthersThenAnn,
            [](Hostile& h, PtyProcess& p) {
              ASSERT_TRUE(PlayUntil(p, "Throw the Dice")) << p.errors();
              h.dir.Write("DCR.DAT", "");
              p.HangUp();
            },
            0, "DCR.DAT no longer holds your record! It was not saved.",
            [](const Hostile& h, const auto&) { EXPECT_EQ(h.dir.Read("DCR.DAT").size(), 0u); }},
        Row{"DailyFileReplaced", 5, OthersThenAnn,
            [](Hostile& h, PtyProcess& p) {
              ASSERT_TRUE(PlayUntil(p, "Throw the Dice")) << p.errors();
              h.dir.Write("DCR.DAT", OtherCallersOnly());
              p.HangUp();
            },
            0, "DCR.DAT no longer holds your record! It was not saved.",
            [](const Hostile& h, const auto&) { EXPECT_EQ(h.dir.Read("DCR.DAT"), OtherCallersOnly()); }},
        // Record numbers that name no record.
        RecordNumberRow("RecordNumberMinusOne", "-1"),
        RecordNumberRow("RecordNumber65535", "65535"),
        RecordNumberRow("RecordNumber65536", "65536",
                        [](Hostile& h) {
                          // A player at 65536 itself, in a file sparse up to it.
                          TestPlayer zed = Players({"Zed"})[0];
                          HostPlayerRecord r = MakePlayerRecord(zed, 65536);
                          std::string players = h.dir.Read("PLAYER.DAT");
                          players.resize(65536 * kHostRecordSize);
                          h.dir.Write("PLAYER.DAT",
                                      players + std::string(reinterpret_cast<const char*>(r.raw), kHostRecordSize));
                        }),
        RecordNumberRow("RecordNumberPast32Bits", "4294967296"),
        // Not a whole number at all: read as 0 it would be player 0's record.
        RecordNumberRow("RecordNumberNotANumber", "abc"),
        RecordNumberRow("RecordNumberWithALetterBehind", "1x"),
        RecordNumberRow("RecordNumberEmpty", ""),
        // LORD runs as another user: its next drop file must still be writable.
        Row{"DropFileOfAnotherOwnerKeepsOwnerAndMode", 0,
            [](Hostile& h) {
              if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the drop file another owner";
              ASSERT_EQ(::chown(h.dir.File("INFO.1").c_str(), 4321, 4322), 0);
              ASSERT_EQ(::chmod(h.dir.File("INFO.1").c_str(), 0604), 0);
            },
            nullptr, 0, "Carrier Dropped",
            [](const Hostile& h, const auto&) {
              struct stat st;
              ASSERT_EQ(::stat(h.dir.File("INFO.1").c_str(), &st), 0);
              EXPECT_EQ(st.st_uid, 4321u);
              EXPECT_EQ(st.st_gid, 4322u);
              EXPECT_EQ(st.st_mode & 07777, 0604u);
              EXPECT_EQ(h.dir.DropLine("1", 5), "29");  // and it was written
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// A rent letter for an owner whose MAIL<n>.DAT is a link out of the LORD
// directory. The real program's dice are its own: a visit that lands on no
// property is played again in a fresh directory.
TEST(RealVisit, RentLetterIsNotWrittenThroughALinkLeadingOut) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    Hostile h;
    h.BoOwnsEverything();
    const std::string mail = "`2A letter from LORD\r\n";
    h.outside.Write("mail", mail);
    h.Link("MAIL1.DAT", h.outside.File("mail"));
    PtyProcess p({kDeedcr, "1", h.dir.path()}, h.dir.path());
    AutoCallerResult r = PlayWholeVisit(p);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(h.outside.Read("mail"), mail);
    EXPECT_EQ(Snapshot(h.dir)["MAIL1.DAT"], "->" + h.outside.File("mail"));
    if (p.errors().find("WriteRentLetter") == std::string::npos) continue;  // no rent on this visit
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(p.errors().find("Runtime error 5 at WriteRentLetter (MAIL1.DAT)"), std::string::npos) << p.errors();
    return;
  }
  FAIL() << "eight visits without landing on a property";
}
}  // namespace
