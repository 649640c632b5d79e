// `lordsim door`: a BBS's drop file in, the user's LORD player found or
// added, INFO.<node> written, and deedcr run on the caller's line as the BBS
// handed it over.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/le.h"
#include "door/host_player.h"
#include "fuzz/visit_checks.h"
#include "game/records/daily_record.h"
#include "tests/support/auto_caller.h"
#include "tests/support/lord_dir.h"
#include "tests/support/planted_link.h"
#include "tests/support/pty_process.h"

namespace {
const std::string kSim = DEED_BUILD_DIR "/lordsim";
const std::string kDropFiles = DEED_SOURCE_DIR "/tests/lordsim/dropfiles/";
constexpr int kSocketAt = 5;  // the handle the socket fixture names

// A LORD directory with one player, Ann Archer, as record 0.
struct Bbs {
  LordDir dir;
  Bbs() {
    dir.WritePlayers({TestPlayer{}});
    dir.InstallShippedData();
    dir.WriteMonsters();
  }
  // lordsim door with these arguments after the directory; deedcr is
  // replaced by `program` unless that is empty.
  std::vector<std::string> Args(const std::string& dropFile, std::vector<std::string> more = {},
                                const std::string& program = "/bin/true") const {
    std::vector<std::string> a{kSim, "door", dir.path(), "--dropfile", dropFile};
    if (!program.empty()) more.insert(more.end(), {"--deedcr", program});
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  std::string Fixture(const std::string& relative) const {
    std::string name = relative.substr(relative.rfind('/') + 1);
    dir.Write(name, LordDirFile(kDropFiles + relative));
    return dir.File(name);
  }
  static std::string LordDirFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    if (!f) return s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  }
};

std::string Name(const HostPlayerRecord& r) { return GetPString(r.raw + HostField::userName, HostField::userNameRoom); }
std::string Alias(const HostPlayerRecord& r) { return GetPString(r.raw, 20); }

std::set<std::string> Listing(const LordDir& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

std::vector<DailyRecord> DailyRecords(const LordDir& dir) { return DailyRecordsOf(dir.Read("DCR.DAT")); }

std::string Info(std::vector<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

struct DropCase {
  const char* fixture;  // under tests/lordsim/dropfiles/
  int socketAt;         // the caller's socket, or 0: the caller on a pty
  const char* node;
  std::string info;
  const char* storedName;  // PLAYER.DAT's name of the record INFO names
};

TEST(LordsimDoor, WritesInfoFromEachDropFileAsBbsesWriteIt) {
  const DropCase cases[] = {
      // Ann Archer exists: her record, LORD's alias; speed from line 3.
      {"socket/DOOR32.SYS", kSocketAt, "3",
       Info({"0", "3", "RIP NO", "FAIRY NO", "45", "`!Ann", "Ann", "Archer", "1", "115200", "115200", "FOSSIL", "0",
             "CLEAN MODE OFF"}),
       "Ann Archer"},
      // LF ends, lower case, no real name: the handle is the name, kept with
      // a blank behind it (first name, empty last name); time held to 1440.
      // The handle -1 is no descriptor: the caller is on standard I/O.
      {"stdio/door32.sys", 0, "2",
       Info({"1", "3", "RIP NO", "FAIRY NO", "546", "wolfie", "wolfie", "", "1", "115200", "115200", "FOSSIL", "0",
             "CLEAN MODE OFF"}),
       "wolfie "},
      // DOOR.SYS: caller's and line's speeds apart; no alias: the name.
      {"caller/DOOR.SYS", 0, "4",
       Info({"1", "3", "RIP NO", "FAIRY NO", "120", "Bram Holloway", "Bram", "Holloway", "1", "38400", "115200",
             "FOSSIL", "0", "CLEAN MODE OFF"}),
       "Bram Holloway"},
      // COM0: is a local visit: port 0, no speeds; NG is no ANSI.
      {"local/door.sys", 0, "1",
       Info({"1", "1", "RIP NO", "FAIRY NO", "30", "Cee", "Cora", "Dunn", "0", "0", "0", "FOSSIL", "0",
             "CLEAN MODE OFF"}),
       "Cora Dunn"},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    Bbs bbs;
    std::string drop = bbs.Fixture(c.fixture);
    auto p = c.socketAt ? std::make_unique<PtyProcess>(bbs.Args(drop), "", std::vector<std::string>{}, c.socketAt)
                        : std::make_unique<PtyProcess>(bbs.Args(drop), "");
    EXPECT_EQ(p->Wait(), 0) << p->errors();
    EXPECT_EQ(bbs.dir.Read(std::string("INFO.") + c.node), c.info);
    int record = std::stoi(c.info.substr(0, c.info.find('\r')));
    EXPECT_EQ(Name(bbs.dir.Player(record)), c.storedName);
  }
}

TEST(LordsimDoor, NodeOptionNamesTheDropFileAndTheModulesNode) {
  Bbs bbs;
  std::string drop = bbs.Fixture("caller/DOOR.SYS");
  // deedcr's arguments as it gets them: the stand-in prints them.
  bbs.dir.Write("args.sh", "#!/bin/sh\necho \"$1 $2 $DEEDCR_COM1\" > args.txt\n");
  chmod(bbs.dir.File("args.sh").c_str(), 0755);
  PtyProcess p(bbs.Args(drop, {"--node", "07"}, bbs.dir.File("args.sh")), "");
  ASSERT_EQ(p.Wait(), 0) << p.errors();
  EXPECT_TRUE(bbs.dir.Exists("INFO.07"));
  EXPECT_FALSE(bbs.dir.Exists("INFO.4"));
  EXPECT_EQ(bbs.dir.Read("args.txt"), "07 " + bbs.dir.path() + " stdio\n");
}

struct LineCase {
  const char* what;
  std::string drop;      // DOOR32.SYS, or DOOR.SYS when it starts with "COM"
  int socketAt;          // the caller's socket at this descriptor; 0: a pty; -1: /dev/null only
  int exitCode;
  const char* seen;      // DEEDCR_COM1 and where standard output leads, as deedcr would get them
  bool telnet = false;   // lordsim door --telnet
};

TEST(LordsimDoor, TakesTheCallersLineAsTheBbsHandedItOver) {
  auto door32 = [](const std::string& comm, const std::string& handle) {
    return comm + "\r\n" + handle + "\r\n38400\r\nBBS\r\n1\r\nAnn Archer\r\n\r\n20\r\n45\r\n1\r\n1\r\n";
  };
  std::string doorSys = Bbs::LordDirFile(kDropFiles + "caller/DOOR.SYS");
  const LineCase cases[] = {
      // Comm type 2 alone is no telnet connection (Synchronet's socket has
      // its telnet commands taken out already); --telnet says it is one.
      {"inherited socket, comm type 2", door32("2", "5"), kSocketAt, 0, "fd:5 null"},
      {"inherited socket, comm type 2, --telnet", door32("2", "5"), kSocketAt, 0, "telnet:5 null", true},
      {"caller on standard I/O, --telnet: passed as it is", door32("2", "5"), 0, 0, "stdio tty", true},
      {"inherited socket of a serial-type handle", door32("1", "5"), kSocketAt, 0, "fd:5 null"},
      {"handle only the BBS holds: standard I/O", door32("2", "5"), 0, 0, "stdio tty"},
      {"handle 0 (serial, as some BBSes write it)", door32("1", "0"), 0, 0, "stdio tty"},
      {"handle not inherited and no line on standard I/O", door32("2", "5"), -1, 1, "did not inherit"},
      {"local visit: the console is left as it is", door32("0", "0"), 0, 0, " tty"},
      {"DOOR.SYS caller without a line on standard I/O", doorSys, -1, 1, "not on standard input and output"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    std::string name = c.drop.compare(0, 3, "COM") == 0 ? "DOOR.SYS" : "DOOR32.SYS";
    bbs.dir.Write(name, c.drop);
    // Stands in for deedcr: what it was given.
    bbs.dir.Write("show.sh",
                  "#!/bin/sh\nout=other\n[ -t 1 ] && out=tty\n[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && "
                  "out=null\necho \"$DEEDCR_COM1 $out\" > seen.txt\n");
    chmod(bbs.dir.File("show.sh").c_str(), 0755);
    std::vector<std::string> more;
    if (c.telnet) more.push_back("--telnet");
    std::vector<std::string> args = bbs.Args(bbs.dir.File(name), more, bbs.dir.File("show.sh"));
    std::unique_ptr<PtyProcess> p;
    if (c.socketAt > 0) p = std::make_unique<PtyProcess>(args, "", std::vector<std::string>{"DEEDCR_COM1="}, c.socketAt);
    else if (c.socketAt == 0) p = std::make_unique<PtyProcess>(args, "", std::vector<std::string>{"DEEDCR_COM1="});
    else p = std::make_unique<PtyProcess>(args, "", std::vector<std::string>{"DEEDCR_COM1="}, PtyProcess::kLineLater);
    EXPECT_EQ(p->Wait(), c.exitCode) << p->errors();
    if (c.exitCode == 0) {
      EXPECT_EQ(bbs.dir.Read("seen.txt"), std::string(c.seen) + "\n");
    } else {
      EXPECT_NE(p->errors().find(c.seen), std::string::npos) << p->errors();
      EXPECT_FALSE(bbs.dir.Exists("INFO.1"));
    }
  }
}

struct BadDrop {
  const char* what;
  const char* fileName;
  std::string bytes;
  bool missing;  // no file at all
  const char* message;
};

TEST(LordsimDoor, RefusesBadDropFilesAndWritesNothing) {
  std::string door32 = "2\r\n5\r\n38400\r\nBBS\r\n1\r\nAnn Archer\r\nAnnie\r\n20\r\n45\r\n1\r\n3\r\n";
  const BadDrop cases[] = {
      {"missing", "DOOR32.SYS", "", true, "cannot read the drop file"},
      {"short", "DOOR32.SYS", door32.substr(0, door32.size() - 3), false, "too short: 10 lines, 11 expected"},
      {"binary", "door32.sys", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0", 20), false,
       "not a text file"},
      {"unknown name", "DORINFO1.DEF", door32, false, "not a drop file this door reads"},
      {"comm type", "DOOR32.SYS", "7" + door32.substr(1), false, "comm type 7"},
      {"node not a number", "DOOR32.SYS", door32.substr(0, door32.size() - 3) + "three\r\n", false,
       "line 11 of DOOR32.SYS (node number)"},
      {"DOOR.SYS cut short", "DOOR.SYS",
       "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nAnn Archer\r\n", false,
       "too short: 10 lines, 52 expected"},
      {"DOOR.SYS real name with an escape sequence", "DOOR.SYS",
       "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nAnn \x1b[2JArcher\r\n", false,
       "real name \"Ann \\x1B[2JArcher\" (line 10 of DOOR.SYS) holds a control byte (byte 5)"},
      {"a control byte on a line that names no one", "DOOR32.SYS", "2\r\n5\x01\r\n" + door32.substr(6), false,
       "not a text file (a control byte on line 2)"},
  };
  for (const BadDrop& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    if (!c.missing) bbs.dir.Write(c.fileName, c.bytes);
    std::set<std::string> before = Listing(bbs.dir);
    std::string players = bbs.dir.Read("PLAYER.DAT");
    PtyProcess p(bbs.Args(bbs.dir.File(c.fileName)), "", {}, kSocketAt);
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.errors().find(bbs.dir.File(c.fileName)), std::string::npos) << p.errors();
    EXPECT_NE(p.errors().find(c.message), std::string::npos) << p.errors();
    EXPECT_EQ(Listing(bbs.dir), before);
    EXPECT_EQ(bbs.dir.Read("PLAYER.DAT"), players);
  }
}

std::string Door32For(const std::string& name, const std::string& alias, int node) {
  return "2\r\n5\r\n38400\r\nBBS\r\n1\r\n" + name + "\r\n" + alias + "\r\n20\r\n45\r\n1\r\n" + std::to_string(node) +
         "\r\n";
}

// Runs lordsim door for this user on a node; the record number INFO names.
int Visit(const Bbs& bbs, const std::string& name, const std::string& alias, int node) {
  std::string file = "door32-" + std::to_string(node) + ".sys";
  std::string dir = bbs.dir.path() + "/node" + std::to_string(node);
  mkdir(dir.c_str(), 0755);
  bbs.dir.Write("node" + std::to_string(node) + "/DOOR32.SYS", Door32For(name, alias, node));
  PtyProcess p(bbs.Args(dir + "/DOOR32.SYS"), "", {}, kSocketAt);
  if (p.Wait() != 0) return -1;
  std::string first = bbs.dir.DropLine(std::to_string(node), 1);
  return first == "(missing)" ? -1 : std::stoi(first);
}

TEST(LordsimDoor, FirstTimeUserGetsARecordAndKeepsIt) {
  Bbs bbs;
  std::string before = bbs.dir.Read("PLAYER.DAT");
  ASSERT_EQ(Visit(bbs, "Dara Quill", "Quill", 1), 1);
  HostPlayerRecord added = bbs.dir.Player(1);
  EXPECT_EQ(Name(added), "Dara Quill");
  EXPECT_EQ(Alias(added), "Quill");
  // Starting values of a new LORD character, level 1.
  EXPECT_EQ(GetI16(added.raw + HostField::level), 1);
  EXPECT_EQ(added.hitPoints(), 25);
  EXPECT_EQ(added.gold(), 150);
  EXPECT_EQ(added.bank(), 1000);
  std::string after = bbs.dir.Read("PLAYER.DAT");
  ASSERT_EQ(after.size(), before.size() + kHostRecordSize);
  EXPECT_EQ(after.substr(0, before.size()), before) << "the other players are untouched";

  EXPECT_EQ(Visit(bbs, "Dara Quill", "Quill", 2), 1) << "the same record on the next visit";
  EXPECT_EQ(bbs.dir.Read("PLAYER.DAT"), after);
}

TEST(LordsimDoor, NamesThatDifferInCaseFindTheirOwnRecordFirst) {
  Bbs bbs;
  TestPlayer shouted;
  shouted.firstName = "ANN";
  shouted.lastName = "ARCHER";
  shouted.alias = "Loud";
  bbs.dir.WritePlayers({TestPlayer{}, shouted});
  struct {
    const char* name;
    int record;
  } cases[] = {
      {"Ann Archer", 0},
      {"ANN ARCHER", 1},  // exact beats the earlier record of another case
      {"ann archer", 0},  // a BBS that writes names in its own case: the first in any case
  };
  int node = 1;
  for (const auto& c : cases) EXPECT_EQ(Visit(bbs, c.name, "", node++), c.record) << c.name;
  EXPECT_EQ(bbs.dir.Read("PLAYER.DAT").size(), 2 * kHostRecordSize) << "no record added";
}

TEST(LordsimDoor, EightNewUsersOnEightNodesAtOnceGetOneRecordEach) {
  Bbs bbs;
  // A large player file makes the scan long enough for the nodes to meet.
  std::vector<TestPlayer> many(20000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].lastName = "Archer" + std::to_string(i);
  bbs.dir.WritePlayers(many);
  std::vector<std::unique_ptr<PtyProcess>> nodes;
  for (int n = 1; n <= 8; ++n) {
    std::string dir = bbs.dir.path() + "/node" + std::to_string(n);
    mkdir(dir.c_str(), 0755);
    bbs.dir.Write("node" + std::to_string(n) + "/DOOR32.SYS", Door32For("New User" + std::to_string(n), "", n));
  }
  for (int n = 1; n <= 8; ++n) {
    std::string drop = bbs.dir.path() + "/node" + std::to_string(n) + "/DOOR32.SYS";
    nodes.push_back(std::make_unique<PtyProcess>(bbs.Args(drop), "", std::vector<std::string>{}, kSocketAt));
  }
  for (auto& p : nodes) EXPECT_EQ(p->Wait(), 0) << p->errors();
  std::string all = bbs.dir.Read("PLAYER.DAT");
  ASSERT_EQ(all.size(), (many.size() + 8) * kHostRecordSize);
  std::map<std::string, int> count;
  for (std::size_t r = many.size(); r < many.size() + 8; ++r) ++count[Name(bbs.dir.Player(static_cast<int>(r)))];
  for (int n = 1; n <= 8; ++n) {
    std::string name = "New User" + std::to_string(n);
    EXPECT_EQ(count[name], 1) << name;
    int record = std::stoi(bbs.dir.DropLine(std::to_string(n), 1));
    EXPECT_EQ(Name(bbs.dir.Player(record)), name) << "INFO." << n << " names the node's own record";
  }
}

TEST(LordsimDoor, RefusesANewPlayerBeyondWhatInfoCanName) {
  Bbs bbs;
  // 65536 records: the next would be number 65536, which INFO's 16 bits cannot hold.
  HostPlayerRecord r = MakePlayerRecord(TestPlayer{}, 0);
  std::string one(reinterpret_cast<const char*>(r.raw), kHostRecordSize), all;
  all.reserve(65536 * kHostRecordSize);
  for (int i = 0; i < 65536; ++i) all += one;
  bbs.dir.Write("PLAYER.DAT", all);
  bbs.dir.Write("DOOR32.SYS", Door32For("Late Comer", "", 1));
  PtyProcess p(bbs.Args(bbs.dir.File("DOOR32.SYS")), "", {}, kSocketAt);
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.errors().find("records 0 to 65535"), std::string::npos) << p.errors();
  EXPECT_EQ(bbs.dir.Read("PLAYER.DAT").size(), all.size());
  EXPECT_FALSE(bbs.dir.Exists("INFO.1"));
  // One who is there already still plays.
  EXPECT_EQ(Visit(bbs, "Ann Archer", "", 2), 0);
}

// The BBS's end of the socket gets the module's bytes as the module sent
// them, and a key as typed: a byte 255 in the alias shows on the rules
// prompt, a typed 255 is the key that leaves the title. Only the caller's
// own telnet connection (--telnet) carries each 255 doubled.
TEST(LordsimDoor, AByte255CrossesTheSocketOnceUnlessItIsATelnetConnection) {
  struct {
    bool telnet;
    std::string typed;    // the key 255 as the BBS sends it
    std::string shown;    // the alias as the rules prompt reaches the BBS
  } cases[] = {
      {false, "\xff", "Quill\xff"},
      {true, "\xff\xff", "Quill\xff\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.telnet ? "--telnet" : "plain");
    Bbs bbs;
    bbs.dir.Write("DOOR32.SYS", Door32For("Dara Quill", "Quill\xff", 1));
    std::vector<std::string> more;
    if (c.telnet) more.push_back("--telnet");
    PtyProcess p(bbs.Args(bbs.dir.File("DOOR32.SYS"), more, ""), "", {}, kSocketAt);
    ASSERT_TRUE(p.WaitFor("Tap a Key")) << p.errors();
    p.Send(c.typed);
    ASSERT_TRUE(p.WaitFor("DO YOU WANT TO SEE THE RULES", 5000)) << "the 255 was no key\n" << p.errors();
    std::size_t at = p.output().find(c.shown);
    ASSERT_NE(at, std::string::npos) << p.output().substr(p.output().size() > 300 ? p.output().size() - 300 : 0);
    EXPECT_NE(p.output()[at + c.shown.size()], '\xff') << "a 255 sent once more than it should be";
    p.HangUp();
    EXPECT_EQ(p.Wait(), 0) << p.errors();
  }
}

struct NameCase {
  const char* what;
  std::string realName;
  std::string alias;
  const char* refusal;     // in the message; nullptr: the user plays
  std::string storedName;  // PLAYER.DAT's name of the user's record
};

// A BBS name that PLAYER.DAT cannot hold whole would be cut or changed into
// another user's name: refused, with the reason, and nothing written.
TEST(LordsimDoor, RefusesANameThatPlayerDatCannotHoldWhole) {
  const std::string fifty = "Alexandra Konstantinopoulou-Wellington-Smythes Jr.";  // 50 characters
  const std::string oneWord(49, 'w');
  const NameCase cases[] = {
      {"two users whose names agree in the first 50 characters", fifty + " the First", "", "is 60 characters long",
       ""},
      {"a name of exactly 50 characters", fifty, "Alex", nullptr, fifty},
      {"one word of 49, a blank behind it", "", oneWord, nullptr, oneWord + " "},
      {"one word of 50: no room for the blank", "", oneWord + "w", "is 50 characters long", ""},
      {"a tab inside the real name", "Mary\tAnn", "Mary", "\"Mary\\x09Ann\" holds a control byte (byte 5)",
       ""},
      {"a tab inside an alias that is the name", "", "Mary\tAnn", "alias \"Mary\\x09Ann\" holds a control byte", ""},
      {"an OSC, a BEL and a clear screen in the real name", "Eve \x1b]2;OWNED\x07\x1b[2J Evil", "Evie",
       "real name \"Eve \\x1B]2;OWNED\\x07\\x1B[2J Evil\" (line 6 of DOOR32.SYS) holds a control byte (byte 5)", ""},
      {"an escape sequence in the alias beside a plain real name", "Eve Evil", "\x1b[5mEvie\x7f",
       "alias \"\\x1B[5mEvie\\x7F\" (line 7 of DOOR32.SYS) holds a control byte (byte 1)", ""},
      {"the name another BBS's user has on lordsim serve", "[qf]alice", "Al",
       "\"[qf]alice\" is written as lordsim serve keeps the users of other BBSes", ""},
      {"the same in another case, as an alias", "", "[QF]Alice", "\"[QF]Alice\" is written as lordsim serve", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    TestPlayer mary, alice;
    mary.firstName = "Mary";
    mary.lastName = "Ann";
    alice.firstName = "[qf]alice";  // a user of the board qf, by rlogin
    alice.lastName = "";
    bbs.dir.WritePlayers({TestPlayer{}, mary, alice});
    bbs.dir.Write("DOOR32.SYS", Door32For(c.realName, c.alias, 1));
    std::set<std::string> before = Listing(bbs.dir);
    std::string players = bbs.dir.Read("PLAYER.DAT");
    PtyProcess p(bbs.Args(bbs.dir.File("DOOR32.SYS")), "", {}, kSocketAt);
    if (c.refusal) {
      EXPECT_EQ(p.Wait(), 1);
      EXPECT_NE(p.errors().find(c.refusal), std::string::npos) << p.errors();
      EXPECT_NE(p.errors().find("no LORD player is found or added"), std::string::npos) << p.errors();
      EXPECT_EQ(std::count_if(p.errors().begin(), p.errors().end(),
                              [](char b) { return (b >= 0 && b < 32 && b != '\n' && b != '\r') || b == 127; }),
                0)
          << "no control byte in the message";
      EXPECT_EQ(Listing(bbs.dir), before);
      EXPECT_EQ(bbs.dir.Read("PLAYER.DAT"), players);
    } else {
      EXPECT_EQ(p.Wait(), 0) << p.errors();
      EXPECT_EQ(bbs.dir.DropLine("1", 1), "3") << "a new record behind Ann, Mary and alice";
      EXPECT_EQ(Name(bbs.dir.Player(3)), c.storedName);
    }
  }
}

struct LinkCase {
  const char* what;
  const char* name;        // planted in the LORD directory
  const char* target;      // a name outside it (or inside, "./..."); an existing one holds "precious"
  bool targetExists;
  bool newUser;            // the drop file names a user not yet in PLAYER.DAT
  int exitCode;
};

// Another user of the LORD directory plants links in place of the files
// lordsim door writes: nothing outside the directory is created or changed.
TEST(LordsimDoor, WritesNothingThroughALinkLeadingOutOfTheDirectory) {
  const LinkCase cases[] = {
      {"dangling PLAYER.DAT link, the first user", "PLAYER.DAT", "PLAYER.DAT", false, true, 1},
      {"PLAYER.DAT link to a file outside, a new user", "PLAYER.DAT", "PLAYER.DAT", true, true, 1},
      {"INFO link to a file outside", "INFO.1", "victim", true, false, 1},
      {"dangling INFO link", "INFO.1", "victim", false, false, 1},
      {"lower-case info link to a file outside", "info.1", "victim", true, false, 1},
      {"log file link to a file outside: the log line is lost, the visit goes on", "door.log", "victim", true,
       true, 0},
      {"INFO link inside the directory: written through", "INFO.1", "./node1.info", true, false, 0},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    LordDir outside;
    const std::string target = c.target;
    const bool inside = target.compare(0, 2, "./") == 0;
    ASSERT_NO_FATAL_FAILURE(Plant({c.what, c.name, c.target, c.targetExists}, bbs.dir, outside));
    DirSnapshot before = TakeSnapshot(outside.path());
    bbs.dir.Write("DOOR32.SYS", Door32For(c.newUser ? "Dara Quill" : "Ann Archer", "", 1));
    PtyProcess p(bbs.Args(bbs.dir.File("DOOR32.SYS"), {"--log", bbs.dir.File("door.log")}), "", {}, kSocketAt);
    EXPECT_EQ(p.Wait(), c.exitCode) << p.errors();
    EXPECT_EQ(TakeSnapshot(outside.path()), before) << "outside the LORD directory";
    if (c.exitCode != 0) {
      EXPECT_NE(p.errors().find("DOS error"), std::string::npos) << p.errors();
    } else if (inside) {
      EXPECT_EQ(bbs.dir.Read(target.substr(2)).substr(0, 3), "0\r\n") << "the drop file, through the link";
      char buf[256];
      EXPECT_GT(readlink(bbs.dir.File(c.name).c_str(), buf, sizeof buf), 0) << "the link stays a link";
    }
  }
}

// A whole visit of the real module; the records it leaves.
void ExpectVisitPlayedAndStored(PtyProcess& p, const Bbs& bbs, int record, const std::string& name) {
  AutoCallerResult r = PlayWholeVisit(p);
  ASSERT_FALSE(r.timedOut) << p.output().substr(p.output().size() > 2000 ? p.output().size() - 2000 : 0);
  EXPECT_EQ(r.exitCode, 0) << p.errors();
  EXPECT_NE(p.output().find("SEE THE RULES"), std::string::npos) << "the title screen reached the caller";
  EXPECT_NE(p.output().find("Thanks for using"), std::string::npos);
  HostPlayerRecord player = bbs.dir.Player(record);
  EXPECT_EQ(Name(player), name);
  EXPECT_EQ(player.raw[HostField::exitFlagA], 1) << "an orderly end, not a cut-short one";
  auto daily = DailyRecords(bbs.dir);
  ASSERT_EQ(daily.size(), 1u);
  EXPECT_EQ(daily[0].realName, name);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(daily[0].visitDay, local.tm_mday);
}

TEST(LordsimDoor, WholeVisitOverTheSocketTheDropFileNames) {
  Bbs bbs;
  bbs.dir.Write("DOOR32.SYS", Door32For("Ewan Marsh", "Ewan", 3));
  PtyProcess p(bbs.Args(bbs.dir.File("DOOR32.SYS"), {}, ""), "", {}, kSocketAt);
  ExpectVisitPlayedAndStored(p, bbs, 1, "Ewan Marsh");
  EXPECT_EQ(DailyRecords(bbs.dir)[0].alias, "Ewan");
}

TEST(LordsimDoor, WholeVisitOverAConnectionBackToTheBbs) {
  Bbs bbs;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  std::string where = "127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  // As a BBS that listens writes it: a handle of its own, -1.
  std::string drop = Door32For("Ann Archer", "", 2);
  drop.replace(drop.find("\r\n5\r\n"), 5, "\r\n-1\r\n");
  bbs.dir.Write("door32.sys", drop);
  // The door runs on a pty that the BBS does not read.
  PtyProcess p(bbs.Args(bbs.dir.File("door32.sys"), {"--connect", where}, ""), "");
  pollfd wait{listener, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 10000), 1) << p.errors();
  int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(caller, 0);
  close(listener);
  p.Attach(caller);
  ASSERT_TRUE(p.WaitFor("Tap a Key")) << p.errors();
  EXPECT_TRUE(p.PtyHeldOpen()) << "the door's pty stays open while the visit runs";
  ExpectVisitPlayedAndStored(p, bbs, 0, "Ann Archer");
  EXPECT_EQ(p.PtyOutput(), "") << "no local console drawn where no one looks";
}

TEST(LordsimDoor, ConnectFailureIsReportedBeforeAnythingIsWritten) {
  Bbs bbs;
  // A port no one listens on: taken and closed again.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  getsockname(s, reinterpret_cast<sockaddr*>(&at), &len);
  close(s);
  bbs.dir.Write("DOOR32.SYS", Door32For("New Face", "", 1));
  std::set<std::string> before = Listing(bbs.dir);
  for (std::string where : {"127.0.0.1:" + std::to_string(ntohs(at.sin_port)), std::string("nohostport")}) {
    PtyProcess p(bbs.Args(bbs.dir.File("DOOR32.SYS"), {"--connect", where}), "", {}, PtyProcess::kLineLater);
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.errors().find("--connect " + where), std::string::npos) << p.errors();
    EXPECT_EQ(Listing(bbs.dir), before);
  }
}

// A mount namespace of its own with an empty /dev, where this process can
// be the system log at /dev/log. False where namespaces are not allowed.
bool OwnDevLog(int& logSocket) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto put = [](const char* file, const std::string& text) {
      int fd = open(file, O_WRONLY);
      bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return false;
  logSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::strcpy(at.sun_path, "/dev/log");
  return logSocket >= 0 && bind(logSocket, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
}

TEST(LordsimDoor, ConsoleLinesGoToTheSystemLogWhenStandardErrorIsTheCallersLine) {
  Bbs bbs;
  bbs.dir.Write("door32.sys", "2\r\n-1\r\n38400\r\nBBS\r\n1\r\nFenna Reed\r\n\r\n20\r\n45\r\n1\r\n3\r\n");
  std::vector<std::string> args = bbs.Args(bbs.dir.File("door32.sys"), {"--log", bbs.dir.File("door.log")}, "");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The namespace is the child's; what the log and the caller got comes back
  // through the pipe.
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    int logSocket = -1;
    if (!OwnDevLog(logSocket)) _exit(77);
    int line[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line);
    pid_t door = fork();
    if (door == 0) {
      // The BBS's way on a pty or socket: standard input, output and error
      // are all the caller's line.
      for (int fd = 0; fd < 3; ++fd) dup2(line[1], fd);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(line[1]);
    std::string seen;
    char buf[4096];
    for (int i = 0; i < 200 && seen.find("Tap a Key") == std::string::npos; ++i) {
      pollfd p{line[0], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(line[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    close(line[0]);  // the caller hangs up
    int status = 0;
    waitpid(door, &status, 0);
    std::string logged;
    ssize_t n;
    while ((n = recv(logSocket, buf, sizeof buf, 0)) > 0) logged.append(buf, static_cast<std::size_t>(n)) += '\n';
    std::string out = "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n--caller\n" +
                      seen + "\n--syslog\n" + logged;
    ssize_t w = write(report[1], out.data(), out.size());
    (void)w;
    _exit(0);
  }
  close(report[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(report[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here to stand in for the system log";
  std::size_t callerAt = out.find("--caller\n"), syslogAt = out.find("--syslog\n");
  ASSERT_NE(syslogAt, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, callerAt), "exit 0\n");
  std::string caller = out.substr(callerAt, syslogAt - callerAt);
  std::string syslog = out.substr(syslogAt);
  EXPECT_NE(caller.find("Tap a Key"), std::string::npos) << "the visit reached the caller";
  EXPECT_EQ(caller.find("DCR.DAT"), std::string::npos) << "no console line on the caller's screen";
  for (const char* line : {"deedcr[", "]: node 3: I am creating DCR.DAT", "]: node 3: Carrier Dropped",
                           "lordsim[", "]: node 3: new player 1 \"Fenna Reed\""})
    EXPECT_NE(syslog.find(line), std::string::npos) << line << "\n" << syslog;
  std::string log = bbs.dir.Read("door.log");
  EXPECT_NE(log.find(" deedcr node 3: I am creating DCR.DAT\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" deedcr node 3: Carrier Dropped"), std::string::npos) << log;
  EXPECT_NE(log.find(" lordsim node 3: new player 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("node 3: \n"), std::string::npos) << "no empty lines logged\n" << log;
  EXPECT_EQ(syslog.find("node 3: \n"), std::string::npos) << syslog;
}

}  // namespace
