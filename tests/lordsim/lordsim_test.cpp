// The LORD stand-in: the directory it makes, the visit it starts and
// reports on, the relay of a remote visit and the mail reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "common/le.h"
#include "door/host_player.h"
#include "common/cp437.h"
#include "fuzz/visit_checks.h"
#include "tests/support/lord_dir.h"
#include "tests/support/planted_link.h"
#include "tests/support/pty_process.h"

namespace {
// DEED_BUILD_DIR is a string literal joined to the path at compile time, so the tests run the
// lordsim of the build they belong to.
const std::string kSim = DEED_BUILD_DIR "/lordsim";

// The pointer leads into the caller's string, which must outlive it and stay unchanged. Nothing
// checks n, so the file must hold at least n + 1 records: record 2 of a file of 239-byte records
// starts at byte 478.
const uint8_t* Record(const std::string& file, std::size_t size, int n) {
  return reinterpret_cast<const uint8_t*>(file.data()) + size * static_cast<std::size_t>(n);
}

// Runs lordsim to its end with cwd as the working directory and returns its exit code. The out and
// err strings are replaced, not appended to, so a test may reuse one string over several runs;
// leave them null where the text does not matter.
int RunSim(const std::vector<std::string>& args, const LordDir& cwd, std::string* out = nullptr,
           std::string* err = nullptr) {
  std::vector<std::string> argv{kSim};
  argv.insert(argv.end(), args.begin(), args.end());
  PtyProcess p(argv, cwd.path());
  int code = p.Wait();
  if (out) *out = p.output();
  if (err) *err = p.errors();
  return code;
}

// The bytes as the door sends them in CP437, and the UTF-8 text a terminal should get for them.
struct RelayCase {
  std::string in;
  std::string out;
};

TEST(Relay, ConvertsTheDoorsBytesForAUtf8Terminal) {
  // Low bytes fall into two groups. Bell, backspace, tab, CR, LF and ESC keep their work as
  // controls, so colour sequences and line ends pass through whole, while 2 or 0x0b is a glyph to
  // be drawn. Form feed is neither: it becomes a clear screen and a cursor home.
  const RelayCase cases[] = {
      {"\x02", "☻"},
      {"\x01\x03\x7f", "☺♥⌂"},
      {"\x0c", "\x1b[2J\x1b[H"},
      {"a\r\nb", "a\r\nb"},
      {"\x07\x08\x09", "\x07\x08\x09"},
      {"\x1b[1;33mGold", "\x1b[1;33mGold"},
      {"\xda\xc4\xbf\xdb", "┌─┐█"},
      {"\x0b\x1a\x1f", "♂→▼"},
      {"plain text", "plain text"},
  };
  for (const RelayCase& c : cases) EXPECT_EQ(Cp437StreamToUtf8(c.in), c.out) << c.in;
}

TEST(LordsimInit, MakesTheLordFiles) {
  LordDir dir;
  std::string err;
  ASSERT_EQ(RunSim({"init", dir.path()}, dir, nullptr, &err), 0) << err;

  std::string players = dir.Read("PLAYER.DAT");
  // Asserted before the loop, since Record does not check that the six records are there.
  ASSERT_EQ(players.size(), 6 * kHostRecordSize);
  // Sets drop duplicates, so a size of 6 after the loop means that all six values differ.
  std::set<std::string> names, firsts, lasts;
  std::set<int> levels;
  for (int i = 0; i < 6; ++i) {
    const uint8_t* r = Record(players, kHostRecordSize, i);
    std::string name = GetPString(r + HostField::userName, HostField::userNameRoom);
    // Each name needs a blank: the play test splits it at the first one to get the separate
    // first-name and last-name lines of the drop file.
    auto blank = name.find(' ');
    ASSERT_NE(blank, std::string::npos) << name;
    names.insert(name);
    firsts.insert(name.substr(0, blank));
    lasts.insert(name.substr(blank + 1));
    std::string alias = GetPString(r, 20);
    EXPECT_FALSE(alias.empty());
    int level = GetI16(r + HostField::level);
    EXPECT_GE(level, 1);
    EXPECT_LE(level, 12);
    levels.insert(level);
    EXPECT_GT(GetI16(r + HostField::hitPoints), 0);
    EXPECT_GT(GetI32(r + HostField::gold), 0);
    EXPECT_GT(GetI32(r + HostField::experience), 0);
    EXPECT_GT(GetI16(r + HostField::forestFights), 0);
  }
  EXPECT_EQ(firsts.size(), 6u);
  EXPECT_EQ(lasts.size(), 6u);
  EXPECT_EQ(levels.size(), 6u);

  std::string monsters = dir.Read("LENEMY.DAT");
  // A remainder would mean a record cut short at the end of the file, and the count below would
  // miss it.
  ASSERT_EQ(monsters.size() % 239, 0u);
  int count = static_cast<int>(monsters.size() / 239);
  ASSERT_GE(count, 160);  // 10 * 14 + 10 is the last record level 14 can read
  for (int i = 0; i < count; ++i) {
    const uint8_t* m = Record(monsters, 239, i);
    EXPECT_FALSE(GetPString(m, 64).empty()) << i;
    EXPECT_FALSE(GetPString(m + 69, 60).empty()) << i;
    // Each record is held against the one before it, so the first is left out. Hit points must
    // rise strictly, while gold and experience may repeat: 10 followed by 10 passes for gold but
    // fails for hit points.
    if (i > 0) {
      const uint8_t* prev = Record(monsters, 239, i - 1);
      EXPECT_GT(GetI32(m + 134), GetI32(prev + 134)) << "hit points at record " << i;
      EXPECT_GE(GetI32(m + 65), GetI32(prev + 65)) << "gold at record " << i;
      EXPECT_GE(GetI32(m + 130), GetI32(prev + 130)) << "experience at record " << i;
    }
  }

  EXPECT_TRUE(dir.Exists("3RDPARTY.DAT"));
  EXPECT_EQ(dir.Read("3RDPARTY.DAT"), "");
  // What is expected depends on the build directory. Where the shipped file is there, init must
  // copy it at its full length; where it is not, init still ends with 0, as asserted above, but
  // names the file on standard error.
  for (std::string shipped : {"PROPERTY.DAT", "COMMCHEST.DAT"}) {
    std::string source = std::string(DEED_BUILD_DIR) + "/data/" + shipped;
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0) {
      EXPECT_TRUE(dir.Exists(shipped));
      EXPECT_EQ(static_cast<off_t>(dir.Read(shipped).size()), st.st_size) << shipped;
    } else {
      EXPECT_NE(err.find(shipped + " not found"), std::string::npos) << err;
    }
  }
}

// One file already present is enough to stop init before it makes any other, which is why
// PLAYER.DAT and LENEMY.DAT must be absent after the refusal. With --force the same directory gets
// all its files, and the old 3RDPARTY.DAT is emptied.
TEST(LordsimInit, RefusesToReplaceFilesUnlessForced) {
  LordDir dir;
  dir.Write("3RDPARTY.DAT", "SOMEIGM.EXE * C:\\LORD\r\n");
  std::string err;
  EXPECT_EQ(RunSim({"init", dir.path()}, dir, nullptr, &err), 1);
  EXPECT_NE(err.find("3RDPARTY.DAT exists"), std::string::npos) << err;
  EXPECT_EQ(dir.Read("3RDPARTY.DAT"), "SOMEIGM.EXE * C:\\LORD\r\n");
  EXPECT_FALSE(dir.Exists("PLAYER.DAT"));
  EXPECT_FALSE(dir.Exists("LENEMY.DAT"));

  EXPECT_EQ(RunSim({"init", dir.path(), "--force"}, dir), 0);
  EXPECT_EQ(dir.Read("3RDPARTY.DAT"), "");
  EXPECT_EQ(dir.Read("PLAYER.DAT").size(), 6 * kHostRecordSize);
}

// A stand-in for the module: checks its directory, keeps the drop file as
// it found it, changes the caller's gold and hit points and one byte no
// field covers, gives back a drop file with a fairy and 42 minutes, and
// waits for one line from the caller.
const char* kFakeModule = R"SH(#!/bin/sh
[ "$(pwd)" = "$2" ] || exit 9
echo $$ > MODULE.PID
cp "INFO.$1" INFO.SEEN
rec=$(head -n 1 "INFO.$1" | tr -d '\r')
printf '\100\102\017\000' | dd of=PLAYER.DAT bs=1 seek=$((rec * 236 + 109)) conv=notrunc 2>/dev/null
printf '\001\000' | dd of=PLAYER.DAT bs=1 seek=$((rec * 236 + 72)) conv=notrunc 2>/dev/null
printf 'Z' | dd of=PLAYER.DAT bs=1 seek=$((rec * 236 + 200)) conv=notrunc 2>/dev/null
sed -i '4s/.*/FAIRY YES\r/;5s/.*/42\r/' "INFO.$1"
printf 'hello \002 there\r\n'
echo "module console line" >&2
read key
echo "got:$key"
exit 3
)SH";

// Options go onto the lordsim command line; the fields after them are what the drop file and the
// report must then show. The player is a record number counted from 0. The node is text, because
// "02" must keep its zero in the name INFO.02.
struct PlayCase {
  const char* name;
  std::vector<std::string> options;
  int player;
  std::string node;
  std::string minutes, graphics, port, baud;
  bool remote;
};

class LordsimPlay : public ::testing::TestWithParam<PlayCase> {};

// Follows one visit from both ends. The script saves the drop file as lordsim wrote it, then
// changes the player record and the drop file, and lordsim must report just those changes once the
// script has ended.
TEST_P(LordsimPlay, WritesTheDropFileAndReportsTheChanges) {
  const PlayCase& c = GetParam();
  LordDir dir;
  ASSERT_EQ(RunSim({"init", dir.path()}, dir), 0);
  dir.Write("FAKEDEED.SH", kFakeModule);
  // lordsim starts the script as a program, so it needs its execute bits.
  ASSERT_EQ(::chmod(dir.File("FAKEDEED.SH").c_str(), 0755), 0);
  // Read before the visit, because the script overwrites these fields in the file. The pointer rec
  // leads into this copy, so the old values are there for the report to be checked against.
  std::string players = dir.Read("PLAYER.DAT");
  const uint8_t* rec = Record(players, kHostRecordSize, c.player);
  std::string name = GetPString(rec + HostField::userName, HostField::userNameRoom);
  std::string alias = GetPString(rec, 20);
  int32_t gold = GetI32(rec + HostField::gold);
  int16_t hitPoints = GetI16(rec + HostField::hitPoints);

  std::vector<std::string> argv{kSim, "play", dir.path(), "--deedcr", dir.File("FAKEDEED.SH")};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  // Started from the root directory on purpose: the script exits with 9 unless it finds itself in
  // the LORD directory, so lordsim has to change there itself before running it.
  PtyProcess p(argv, "/");
  // The script makes its changes before it prints hello, then waits for a line. Sending only after
  // hello shows that the caller's keys reach a running module, and the 3 is the script's own exit
  // code passed on.
  ASSERT_TRUE(p.WaitFor("hello")) << p.output() << p.errors();
  p.Send("abc\n");
  ASSERT_EQ(p.Wait(), 3) << p.output() << p.errors();

  std::string blank = " ";
  std::string expected = std::to_string(c.player) + "\r\n" + c.graphics + "\r\nRIP NO\r\nFAIRY NO\r\n" + c.minutes +
                         "\r\n" + alias + "\r\n" + name.substr(0, name.find(' ')) + "\r\n" +
                         name.substr(name.find(' ') + 1) + "\r\n" + c.port + "\r\n" + c.baud + "\r\n" + c.baud +
                         "\r\nFOSSIL\r\n0\r\nCLEAN MODE OFF\r\n";
  EXPECT_EQ(dir.Read("INFO.SEEN"), expected);

  const std::string& out = p.output();
  EXPECT_NE(out.find("got:abc"), std::string::npos) << out;
  EXPECT_NE(out.find("deedcr exit code 3"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO." + c.node + " read back: minutes left 42, fairy YES"), std::string::npos) << out;
  // The script wrote the octal bytes 100 102 017 000 at offset 109 of the record. Lowest byte
  // first that is 0x000F4240, or 1000000. The bytes 001 000 at offset 72 give the single hit point
  // in the same way.
  EXPECT_NE(out.find("gold: " + std::to_string(gold) + " -> 1000000"), std::string::npos) << out;
  EXPECT_NE(out.find("hitPoints: " + std::to_string(hitPoints) + " -> 1"), std::string::npos) << out;
  // No known field covers the Z written at offset 200, so it has to be reported by its offset.
  EXPECT_NE(out.find("other bytes changed at offsets: 200"), std::string::npos) << out;
  EXPECT_EQ(out.find("bank:"), std::string::npos) << "an unchanged field reported\n" << out;
  EXPECT_EQ(out.find("level:"), std::string::npos) << out;
  if (c.remote) {
    // Through the relay: CP437 as UTF-8; the module's console stays off the line.
    EXPECT_NE(out.find("hello ☻ there"), std::string::npos) << out;
    EXPECT_EQ(out.find("module console line"), std::string::npos);
  }
  // PtyProcess keeps standard error apart from the terminal's output, so the module's console line
  // must turn up here for local and remote visits alike.
  EXPECT_NE(p.errors().find("module console line"), std::string::npos);
}

// The first case gives no options and so pins the defaults: player 0, node 1, 60 minutes, graphics
// 3. With --ascii graphics become 1; with --remote the port becomes 1 and the baud rate 38400
// instead of 0 and 0. The names become part of the test names, so they may hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Lordsim, LordsimPlay,
    ::testing::Values(PlayCase{"LocalDefaults", {}, 0, "1", "60", "3", "0", "0", false},
                      PlayCase{"LocalAsciiNode3", {"--player", "2", "--node", "3", "--ascii"}, 2, "3", "60", "1",
                               "0", "0", false},
                      PlayCase{"Remote", {"--player", "5", "--node", "02", "--minutes", "25", "--remote"}, 5, "02",
                               "25", "3", "1", "38400", true}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });

// The script loops for ever, so the visit can end only if lordsim notices the hang-up and stops
// it. The script writes MODULE.PID before it prints "waiting", so the file is complete by the time
// the test hangs up.
TEST(LordsimPlay, CallerHangingUpEndsTheRemoteVisit) {
  LordDir dir;
  ASSERT_EQ(RunSim({"init", dir.path()}, dir), 0);
  dir.Write("FAKEDEED.SH", "#!/bin/sh\necho $$ > MODULE.PID\necho waiting\nwhile :; do sleep 1; done\n");
  ASSERT_EQ(::chmod(dir.File("FAKEDEED.SH").c_str(), 0755), 0);
  PtyProcess p({kSim, "play", dir.path(), "--remote", "--deedcr", dir.File("FAKEDEED.SH")}, "/");
  ASSERT_TRUE(p.WaitFor("waiting"));
  p.HangUp();
  EXPECT_NE(p.Wait(30000), -1) << "lordsim still running after the hang-up";
  int pid = std::stoi(dir.Read("MODULE.PID"));
  // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
  // has not been waited for still counts as existing, so it must have been reaped as well.
  EXPECT_NE(::kill(pid, 0), 0) << "the module was left running";
}

// Six records are numbered 0 to 5, so 6 is the first beyond the end. /bin/true would end with 0,
// so the 1 comes from lordsim, which must refuse before it writes a drop file.
TEST(LordsimPlay, RecordBeyondTheFileIsRefused) {
  LordDir dir;
  ASSERT_EQ(RunSim({"init", dir.path()}, dir), 0);
  std::string err;
  EXPECT_EQ(RunSim({"play", dir.path(), "--player", "6", "--deedcr", "/bin/true"}, dir, nullptr, &err), 1);
  EXPECT_NE(err.find("no record 6"), std::string::npos) << err;
  EXPECT_FALSE(dir.Exists("INFO.1"));
}

struct InitLinkCase {
  PlantedLink link;
  bool force;
};

// lordsim init makes its files under their own names only: a link planted
// in the new directory, dangling or leading out, is refused.
TEST(LordsimInit, WritesNothingThroughALinkLeadingOutOfTheDirectory) {
  // The last flag of a link is false when it dangles. That case matters by itself: a check that
  // follows links, as stat does, finds no file there, yet opening the name for writing would
  // create the target outside.
  const InitLinkCase cases[] = {
      {{"dangling PLAYER.DAT link", "PLAYER.DAT", "victim", false}, false},
      {{"dangling PLAYER.DAT link, forced", "PLAYER.DAT", "victim", false}, true},
      {{"LENEMY.DAT link to a file outside, forced", "LENEMY.DAT", "victim", true}, true},
  };
  for (const InitLinkCase& c : cases) {
    SCOPED_TRACE(c.link.what);
    LordDir dir, outside;
    Plant(c.link, dir, outside);
    // Taken after planting, so that what Plant itself put outside is not counted as a change.
    DirSnapshot before = TakeSnapshot(outside.path());
    std::vector<std::string> args{"init", dir.path()};
    if (c.force) args.push_back("--force");
    std::string err;
    EXPECT_EQ(RunSim(args, dir, nullptr, &err), 1);
    EXPECT_NE(err.find(c.link.name), std::string::npos) << err;
    EXPECT_TRUE(TakeSnapshot(outside.path()) == before) << "a file outside the LORD directory made or changed";
  }
}

struct PlayLinkCase {
  PlantedLink link;
  bool consoleLog;  // a remote visit from a terminal: the module's console lines go to LORDSIM.LOG
  int exitCode;
};

// lordsim play writes INFO.<node> and LORDSIM.LOG and reads PLAYER.DAT as
// the module does: nothing outside the directory is created or changed, and
// no record from outside it is handed to the module.
TEST(LordsimPlay, WritesNothingThroughALinkLeadingOutOfTheDirectory) {
  // The info.1 case has to be caught although lordsim asks for INFO.1, because names are matched
  // without regard to case. The log case and the inside link are the two that end with 0, the exit
  // code of /bin/true.
  const PlayLinkCase cases[] = {
      {{"dangling INFO link", "INFO.1", "victim", false}, false, 1},
      {{"INFO link to a file outside", "INFO.1", "victim", true}, false, 1},
      {{"lower-case info link to a file outside", "info.1", "victim", true}, false, 1},
      {{"PLAYER.DAT link to another directory's players", "PLAYER.DAT", "PLAYER.DAT", true}, false, 1},
      {{"console log link to a file outside: the visit goes on", "LORDSIM.LOG", "victim", true}, true, 0},
      {{"INFO link inside the directory: written through", "INFO.1", "./node1.info", true}, false, 0},
  };
  for (const PlayLinkCase& c : cases) {
    SCOPED_TRACE(c.link.what);
    LordDir dir, outside;
    // The directory is made before the link is planted, so that play is the command that meets it,
    // not init.
    ASSERT_EQ(RunSim({"init", dir.path()}, dir), 0);
    Plant(c.link, dir, outside);
    DirSnapshot before = TakeSnapshot(outside.path());
    // In the console log case the shell sees lordsim as $0 and the directory as $1, which avoids
    // quoting paths in the command text.
    std::vector<std::string> argv{kSim, "play", dir.path(), "--deedcr", "/bin/true"};
    // Standard error on the terminal too, as when a sysop plays remote.
    if (c.consoleLog) argv = {"/bin/sh", "-c", "exec \"$0\" play \"$1\" --remote --deedcr /bin/true 2>&1", kSim, dir.path()};
    PtyProcess p(argv, "/");
    EXPECT_EQ(p.Wait(), c.exitCode) << p.output() << p.errors();
    EXPECT_TRUE(TakeSnapshot(outside.path()) == before) << "a file outside the LORD directory made or changed";
    // A target beginning with "./" marks the link that stays inside the directory, the one case
    // where writing through it is wanted.
    const bool inside = std::string(c.link.target).compare(0, 2, "./") == 0;
    if (c.exitCode != 0) {
      // The search minds case, so the info.1 case must be reported under the name INFO.1 too.
      EXPECT_NE(p.errors().find(std::string(c.link.name) == "PLAYER.DAT" ? "PLAYER.DAT" : "INFO.1"), std::string::npos)
          << p.errors();
      // The drop file carries the player's names, so play must refuse before making it, or a
      // record from outside would reach the module.
      if (std::string(c.link.name) == "PLAYER.DAT") {
        EXPECT_FALSE(dir.Exists("INFO.1")) << "written from outside players";
      }
    } else if (inside) {
      // The first line of the drop file is the record number, 0 when no player is given.
      EXPECT_EQ(dir.Read("node1.info").substr(0, 3), "0\r\n") << "the drop file, through the link";
      // readlink fails with -1 on anything but a link, so a positive length shows that the link
      // was not replaced by a plain file.
      char buf[256];
      EXPECT_GT(::readlink(dir.File(c.link.name).c_str(), buf, sizeof buf), 0) << "the link stays a link";
    } else {
      EXPECT_NE(p.output().find("LORDSIM.LOG"), std::string::npos) << "the sysop is told\n" << p.output();
    }
  }
}

TEST(LordsimMail, ShowsTheLettersInColour) {
  LordDir dir;
  // A letter in each form: CR LF pieces, then CR-only pieces; a Ctrl-Z ends the text.
  dir.Write("MAIL1.DAT", std::string("\r\n`2\r\n`2\r\n`%Hello `9World\r\n`b430") + "\r`2\r`@Second \xdb\r`G430\x1a junk");
  std::string out;
  ASSERT_EQ(RunSim({"mail", dir.path(), "1"}, dir, &out), 0);
  // The codes `% and `9 become bright white and bright blue, and the line ends with a reset so
  // that no colour runs into the next.
  EXPECT_NE(out.find("\x1b[1;37mHello \x1b[1;34mWorld\x1b[0m"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[1;31mSecond █\x1b[0m"), std::string::npos) << out;
  // The closing lines of the letters are shown as they stand, backquote included; they are not
  // taken for colour codes.
  EXPECT_NE(out.find("`b430\x1b[0m"), std::string::npos) << out;
  EXPECT_NE(out.find("`G430\x1b[0m"), std::string::npos) << out;
  EXPECT_EQ(out.find("junk"), std::string::npos);
  EXPECT_EQ(out.find("`2"), std::string::npos) << "colour code shown as text";
  // Each piece on a line of its own: the letter's first line end, two "`2"
  // lines, text, code line; then "`2", text, code line.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 8);

  // A player without a mail file is no error: the exit code stays 0 and a message says so.
  ASSERT_EQ(RunSim({"mail", dir.path(), "4"}, dir, &out), 0);
  EXPECT_NE(out.find("no mail for player 4"), std::string::npos);
}
}  // namespace

namespace {
// Builds one DCR.DAT record with just the name and the day of the visit, at offset 512; the rest
// stays zero. Records are joined end to end, so six of them make 3168 bytes.
std::string DailyRecordBytes(const std::string& name, int visitDay) {
  uint8_t rec[528] = {};
  PutPString(rec, 255, name);
  PutI16(rec + 512, static_cast<int16_t>(visitDay));
  // The length is given because the record is full of zero bytes, and a string built from the
  // pointer alone would end at the first.
  return std::string(reinterpret_cast<const char*>(rec), sizeof rec);
}

std::string PlayerName(const LordDir& dir, int n) {
  std::string players = dir.Read("PLAYER.DAT");
  return GetPString(Record(players, kHostRecordSize, n) + HostField::userName, HostField::userNameRoom);
}

// next prints the lowest record number whose player has no record for today. The third case lists
// player 1 before player 0 and still expects 2, so visits are matched by name, not by their place
// in DCR.DAT. When all six have visited, nothing is printed and the exit code is 1.
TEST(LordsimNext, PicksThePlayerWhoHasNotVisitedToday) {
  LordDir dir;
  ASSERT_EQ(RunSim({"init", dir.path()}, dir), 0);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Gives a valid day that is never today: 5 becomes 6, 28 becomes 1 and 31 becomes 4.
  int today = local.tm_mday, otherDay = today % 28 + 1;

  struct NextCase {
    std::string daily;
    int exitCode;
    std::string printed;
  };
  std::string allToday;
  for (int i = 0; i < 6; ++i) allToday += DailyRecordBytes(PlayerName(dir, i), today);
  const NextCase cases[] = {
      {"", 0, "0\r\n"},
      {DailyRecordBytes(PlayerName(dir, 0), otherDay), 0, "0\r\n"},
      {DailyRecordBytes(PlayerName(dir, 1), today) + DailyRecordBytes(PlayerName(dir, 0), today), 0, "2\r\n"},
      {allToday, 1, ""},
  };
  for (const NextCase& c : cases) {
    dir.Write("DCR.DAT", c.daily);
    std::string out;
    EXPECT_EQ(RunSim({"next", dir.path()}, dir, &out), c.exitCode);
    EXPECT_EQ(out, c.printed);
  }
}
}  // namespace

namespace {
// A LORD directory a DOS emulator keeps in lower case: the stand-in finds
// LORD's files in it as the module does.
TEST(LordsimOnALowerCaseDirectory, FindsLordsFilesAsTheModuleDoes) {
  LordDir dir;
  ASSERT_EQ(RunSim({"init", dir.path()}, dir), 0);
  // A missing file makes the rename fail, so the build must have the shipped PROPERTY.DAT and
  // COMMCHEST.DAT for init to copy.
  for (const char* name : {"PLAYER.DAT", "LENEMY.DAT", "PROPERTY.DAT", "COMMCHEST.DAT", "3RDPARTY.DAT"}) {
    std::string lower = name;
    // Taken as unsigned char because tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    ASSERT_EQ(std::rename(dir.File(name).c_str(), dir.File(lower).c_str()), 0);
  }
  std::string players = dir.Read("player.dat");
  std::string first = GetPString(Record(players, kHostRecordSize, 0) + HostField::userName, HostField::userNameRoom);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Marks the player of record 0 as having visited today. next can answer 1 only if it finds both
  // player.dat and dcr.dat under their lower-case names; otherwise it would fail or answer 0.
  dir.Write("dcr.dat", DailyRecordBytes(first, local.tm_mday));
  dir.Write("mail1.dat", "\r\n`%Rent from Ann\r\n");

  std::string out, err;
  EXPECT_EQ(RunSim({"next", dir.path()}, dir, &out, &err), 0) << err;
  EXPECT_EQ(out, "1\r\n");
  ASSERT_EQ(RunSim({"mail", dir.path(), "1"}, dir, &out), 0);
  EXPECT_NE(out.find("Rent from Ann"), std::string::npos) << out;
  EXPECT_EQ(RunSim({"play", dir.path(), "--player", "1", "--deedcr", "/bin/true"}, dir, &out, &err), 0) << err;
  EXPECT_NE(out.find("PLAYER.DAT record 1:"), std::string::npos) << out << err;
  EXPECT_FALSE(dir.Exists("PLAYER.DAT")) << "no second PLAYER.DAT beside player.dat";
}
}  // namespace
