// lordsim serve as a door server: users of other BBSes come over rlogin,
// each a LORD player of their own, through the real rlogin client BBSes use
// and through a plain socket.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/cp437.h"
#include "common/le.h"
#include "door/host_player.h"
#include "fuzz/visit_checks.h"
#include "game/records/daily_record.h"
#include "lordsim/lordsim.h"
#include "tests/support/auto_caller.h"
#include "tests/support/rlogin_caller.h"
#include "tests/support/serve_process.h"

namespace {
// Starts lordsim serve with an rlogin port and a BBS list, calls it with handshakes built from
// that list, and compares three views of the same call: the bytes the caller gets, the log serve
// prints, and the records left in the LORD directory. Tests about the game play whole visits with
// PlayWholeVisit; tests about the line itself give RloginServe a Module, a shell script that runs
// where the game would. The handshakes repeat tags and passwords from kBbsList, so an entry
// changed there must be changed in the cases too. Loops that wait for a log line call Drain, which
// reads the server's output on.
const std::string kSim = DEED_BUILD_DIR "/lordsim";
const std::string kRelay = DEED_SOURCE_DIR "/tests/node/rlogin_relay.js";
// Compared with the caller's whole output, so a refusal that told the caller its reason would
// fail; the reasons are looked for in the log. The hex escape ends before the T, which is no hex
// digit, so the line starts with one byte of value 1.
const std::string kRefusal = "\x01This door server does not take this call.\r\n";

// Three boards on this machine and one elsewhere; a '#' inside a password
// is no comment.
const char* kBbsList =
    "# BBSes that send their users here\n"
    "qf   quill-pen-7  127.0.0.1\n"
    "xy   other#pass   10.0.0.0/8,127.0.0.0/8   # the second board\n"
    "\n"
    "lk   lk-pass      192.0.2.1,127.0.0.2/31,127.0.0.1/32\n"
    "far  far-away     192.0.2.0/24,2001:db8::/32\n"
    "v6   six          ::1\n";

struct RloginServe : ServeProcess {
  explicit RloginServe(int nodes, const std::string& deedcr = "", std::vector<std::string> more = {})
      : ServeProcess(nodes, deedcr, WithList(more)) {}
  // Static because it runs while the base class is being initialised, when the object has no
  // members of its own to use.
  static std::vector<std::string> WithList(std::vector<std::string> more) {
    // A directory apart from the server's own dir, so the list never shows up in a snapshot of the
    // LORD directory. Every call writes the same text to the same file again.
    static LordDir lists;  // outlives every server of the test program
    lists.Write("BBS.LIST", kBbsList);
    // Port 0 lets the system pick a free port; the tests read the one chosen from rloginPort.
    more.insert(more.end(), {"--rlogin-port", "0", "--bbs-list", lists.File("BBS.LIST")});
    return more;
  }
};

// The defaulted comparison covers both strings, so one EXPECT_EQ checks the alias and the user
// name together.
struct PlayerName {
  std::string alias, name;
  bool operator==(const PlayerName&) const = default;
};

// The index in the result is the record number, which is also the player number serve logs. A last
// piece shorter than a whole record is left out.
std::vector<PlayerName> Players(const LordDir& dir) {
  std::string bytes = dir.Read("PLAYER.DAT");
  std::vector<PlayerName> players;
  for (std::size_t at = 0; at + kHostRecordSize <= bytes.size(); at += kHostRecordSize) {
    auto rec = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    players.push_back({GetPString(rec + kAliasOffset, kAliasRoom),
                       GetPString(rec + HostField::userName, HostField::userNameRoom)});
  }
  return players;
}

// A stand-in module in a directory of its own, made executable.
struct Module {
  LordDir dir;
  // Tests declare the Module before the server that runs it, so it is destroyed after that server.
  explicit Module(const std::string& script) {
    dir.Write("MODULE.SH", script);
    // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(::chmod(dir.File("MODULE.SH").c_str(), 0755), 0);
  }
  std::string path() const { return dir.File("MODULE.SH"); }
};
}  // namespace

TEST(Rlogin, WholeVisitsThroughTheNodeClientAndAPlainSocketOneNameTwoBbsesTwoPlayers) {
  RloginServe s(2);
  // Stops the test here: without a port none of the calls below could reach the server.
  ASSERT_NE(s.rloginPort, 0) << s.process->output();
  EXPECT_NE(s.process->output().find(", rlogin on 127.0.0.1 port "), std::string::npos) << s.process->output();

  // [qf]alice through the rlogin client ENiGMA½'s door modules use, on an xterm.
  PtyProcess client({"/usr/bin/env", "node", kRelay, std::to_string(s.rloginPort), "quill-pen-7", "[qf]alice", "xterm-256color"}, "/");
  AutoCallerResult viaClient = PlayWholeVisit(client);
  // On a failure the message shows the last 600 bytes: 1000 bytes of output are shown from byte
  // 400. Shorter output is shown from 0, as the unsigned subtraction would wrap round and substr
  // would throw.
  EXPECT_FALSE(viaClient.timedOut) << client.output().substr(client.output().size() > 600 ? client.output().size() - 600 : 0);
  EXPECT_EQ(viaClient.exitCode, 0) << client.errors();
  EXPECT_NE(std::find(viaClient.prompts.begin(), viaClient.prompts.end(), "Throw the Dice"), viaClient.prompts.end());
  EXPECT_TRUE(IsUtf8(client.output()));
  // The xterm caller gets the box character as UTF-8, while the ansi-bbs caller below must get the
  // raw CP437 byte C4 and no E2 94, the bytes that start the same line character in UTF-8.
  EXPECT_NE(client.output().find("╔"), std::string::npos);
  EXPECT_NE(client.output().find("[qf]alice"), std::string::npos) << "the tag shows with the name";
  EXPECT_NE(client.output().find("The visit is over. Goodbye!"), std::string::npos);

  // alice of another board, by a plain socket on an ANSI-BBS terminal.
  RloginCaller plain(s.rloginPort, RloginCaller::Handshake("other#pass", "[xy]alice", "ansi-bbs/38400"));
  AutoCallerResult viaSocket = PlayWholeVisit(plain);
  EXPECT_FALSE(viaSocket.timedOut);
  EXPECT_EQ(viaSocket.exitCode, 0);
  // Guards the index 0 on the next line, which an empty output would not have.
  ASSERT_FALSE(plain.output().empty());
  EXPECT_EQ(plain.output()[0], '\0') << "the handshake is answered with one NUL";
  EXPECT_NE(plain.output().find('\xc4'), std::string::npos) << "CP437 as it is";
  EXPECT_EQ(plain.output().find("\xe2\x94"), std::string::npos);

  std::vector<PlayerName> players = Players(s.dir);
  // Six players are in the file before the first call, so the two new ones are records 6 and 7,
  // the numbers the log lines below name.
  ASSERT_EQ(players.size(), 8u);
  // The alias is the tagged name as sent, while the user name ends in a blank. DCR.DAT and the log
  // carry the form with the blank, so the comparisons below need it too.
  EXPECT_EQ(players[6], (PlayerName{"[qf]alice", "[qf]alice "}));
  EXPECT_EQ(players[7], (PlayerName{"[xy]alice", "[xy]alice "}));
  std::vector<std::string> daily = DailyNames(s.dir);
  // Sorted, so that the check does not depend on the order of the records in DCR.DAT.
  std::sort(daily.begin(), daily.end());
  EXPECT_EQ(daily, (std::vector<std::string>{"[qf]alice ", "[xy]alice "}));
  EXPECT_TRUE(s.LogShows("new player 6 \"[qf]alice \""));
  EXPECT_TRUE(s.LogShows("new player 7 \"[xy]alice \""));

  // The same user again, in another case: the same player, who has had the
  // day's visit.
  RloginCaller again(s.rloginPort, RloginCaller::Handshake("quill-pen-7", "[qf]Alice", "ansi-bbs"));
  EXPECT_EQ(PlayWholeVisit(again).exitCode, 0);
  EXPECT_NE(again.output().find("tomorrow"), std::string::npos) << again.output();
  EXPECT_EQ(Players(s.dir).size(), 8u);

  // A BBS that hangs up ends the visit as a lost carrier does.
  RloginCaller gone(s.rloginPort, RloginCaller::Handshake("quill-pen-7", "[qf]carol", "ansi-bbs"));
  // The game must have reached its title before the caller closes, so that this is a visit cut off
  // and not a handshake cut short.
  ASSERT_TRUE(gone.WaitFor("< Tap a Key >", 30000)) << gone.output();
  gone.Close();
  EXPECT_TRUE(s.LogShows("caller hung up"));
  // The module's exit is logged some time after the hang-up, so the log is read on for up to 20
  // seconds. Four exits are due: the node client, the plain socket, the repeated caller and the
  // one who hung up.
  for (long end = MonotonicMicros() + 20000000; Count(s.process->output(), "deedcr exit code 0") < 4 &&
                                                MonotonicMicros() < end;)
    s.process->Drain(50);
  EXPECT_EQ(Count(s.process->output(), "deedcr exit code 0"), 4u) << s.process->output();
  EXPECT_NE(s.process->errors().find("Carrier Dropped"), std::string::npos) << s.process->errors();
  EXPECT_EQ(s.process->output().find("quill-pen-7"), std::string::npos) << "no password in the log";
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(10000), 0);
}

TEST(Rlogin, RefusedCallersGetOneLineAndNothingIsWritten) {
  RloginServe s(4);
  // Taken once serve is running, so whatever its start wrote is on both sides of the comparison at
  // the end.
  const DirSnapshot before = TakeSnapshot(s.dir.path());
  struct RefusalCase {
    const char* name;
    std::string hello;
    const char* logged;
    bool lineMayBeCut = false;  // the server closes on unread bytes: a reset may come first
    bool hangUp = false;        // the caller closes after its bytes
  };
  // Two cases use pieces of this valid handshake. One stops halfway and hangs up; the other lacks
  // just its last byte and stays silent, so the server has to wait out its time limit.
  const std::string cut = RloginCaller::Handshake("quill-pen-7", "[qf]bob", "ansi-bbs/38400");
  // The length limit counts the tag: 4 characters of "[qf]" and 50 of name make 54. In
  // EscapeInName "[qf]bo" takes bytes 1 to 6, so the ESC is byte 7, and the log must spell it out
  // as text. The handshake's first NUL in OneMegabyte is built with a count, since a literal "\0"
  // would make an empty string.
  const RefusalCase cases[] = {
      {"WrongPassword", RloginCaller::Handshake("quill-pen-8", "[qf]bob", "ansi-bbs"),
       "refused: wrong password for the tag [qf]"},
      {"PasswordOfAnotherBbs", RloginCaller::Handshake("other#pass", "[qf]bob", "ansi-bbs"),
       "refused: wrong password for the tag [qf]"},
      {"TagInAnotherCaseWrongPassword", RloginCaller::Handshake("quill-pen-7", "[XY]bob", "ansi-bbs"),
       "refused: wrong password for the tag [xy]"},
      {"UnknownTag", RloginCaller::Handshake("quill-pen-7", "[zz]bob", "ansi-bbs"),
       "refused: the tag [zz] is not in the BBS list"},
      {"TagFromAnAddressNotListed", RloginCaller::Handshake("far-away", "[far]bob", "ansi-bbs"),
       "refused: the tag [far] calls from an address its line does not list"},
      {"NoTag", RloginCaller::Handshake("quill-pen-7", "bob", "ansi-bbs"), "is not [TAG]name"},
      {"NoName", RloginCaller::Handshake("quill-pen-7", "[qf]", "ansi-bbs"), "is not [TAG]name"},
      {"NameTooLong", RloginCaller::Handshake("quill-pen-7", "[qf]" + std::string(50, 'b'), "ansi-bbs"),
       "\" is 54 characters long; PLAYER.DAT keeps names of up to 50"},
      {"EscapeInName", RloginCaller::Handshake("quill-pen-7", "[qf]bo\x1b[2Jb", "ansi-bbs"),
       "refused: the user's name \"[qf]bo\\x1B[2Jb\" holds a control byte (byte 7)"},
      {"NotAHandshake", "GET / HTTP/1.0\r\n\r\n", "refused: no rlogin handshake"},
      {"OneMegabyte", std::string(1, '\0') + std::string(1 << 20, 'p'), "refused: the handshake is longer than 1 KB",
       true},
      {"CutShortAndHungUp", cut.substr(0, cut.size() / 2), "hung up before the handshake was whole", false, true},
      {"CutShortAndSilent", cut.substr(0, cut.size() - 1), "refused: no whole handshake within 10 seconds"},
  };
  // All at once: the silent one waits out its 10 seconds meanwhile.
  std::vector<std::unique_ptr<RloginCaller>> callers;
  std::vector<std::thread> senders;  // a megabyte does not fit the socket's buffer
  // Connected with nothing sent yet, and before the first thread starts: an ASSERT that returned
  // with unjoined threads would end the whole test program.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    callers.push_back(std::make_unique<RloginCaller>(s.rloginPort, ""));
    ASSERT_TRUE(callers.back()->connected());
  }
  // The index is captured by value because the loop goes on changing it. The vector no longer
  // grows, and each thread uses a caller of its own.
  for (std::size_t i = 0; i < callers.size(); ++i)
    senders.emplace_back([&, i] { callers[i]->Send(cases[i].hello); });
  for (std::thread& t : senders) t.join();
  for (std::size_t i = 0; i < callers.size(); ++i) {
    const RefusalCase& c = cases[i];
    RloginCaller& caller = *callers[i];
    // This case has to stand before the silent one in the table. The loop waits on the silent
    // caller until the server's 10 seconds are up, and a half handshake left open that long would
    // be logged as timed out, not as hung up.
    if (c.hangUp) {
      caller.Close();
      EXPECT_TRUE(s.LogShows(c.logged)) << c.name << "\n" << s.process->output();
      continue;
    }
    // Longer than the 10 seconds the server gives a handshake, so the silent caller is closed by
    // the server within the wait.
    EXPECT_TRUE(caller.WaitForClose(15000)) << c.name;
    // A caller whose line may be lost can end with no output, but if anything came it must be the
    // whole refusal line.
    if (!c.lineMayBeCut || !caller.output().empty()) {
      EXPECT_EQ(caller.output(), kRefusal) << c.name;
    }
    EXPECT_TRUE(s.LogShows(c.logged)) << c.name << "\n" << s.process->output();
  }
  // The blank after the word matters: text such as "nodes 1 to" does not match, while a log line
  // about one node, "node 1: ...", does.
  EXPECT_EQ(s.process->output().find("node "), std::string::npos) << "no node was taken:\n" << s.process->output();
  for (const char* password : {"quill-pen-7", "quill-pen-8", "other#pass", "far-away"})
    EXPECT_EQ(s.process->output().find(password), std::string::npos) << password << " in the log";
  EXPECT_EQ(s.process->output().find('\x1b'), std::string::npos) << "the name's escape reached the log";
  EXPECT_TRUE(TakeSnapshot(s.dir.path()) == before) << "a refused call wrote into the LORD directory";
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(10000), 0);
}

// Shows that the server joins split input and takes the window messages out of the key stream,
// with the module's hex dump and terminal size as witnesses.
TEST(Rlogin, HandshakeInPiecesWindowSizeIsNoKeyAndTheLineIsEightBitClean) {
  // Eight keys in hex, then the window the module's terminal has.
  Module module("#!/bin/sh\nprintf 'READY\\n'\nhead -c 8 | od -An -tx1\nstty size\n");
  RloginServe s(1, module.path());
  std::string hello = RloginCaller::Handshake("quill-pen-7", "[qf]dora", "ansi-bbs/38400");
  // Three reads in all: bytes 0 to 2 at the connect, then 3 to 11, then the rest.
  RloginCaller caller(s.rloginPort, hello.substr(0, 3));
  for (const std::string& piece : {hello.substr(3, 9), hello.substr(12)}) {
    ::usleep(50 * 1000);  // each piece a read of its own
    caller.Send(piece);
  }
  ASSERT_TRUE(caller.WaitFor("READY")) << caller.output();
  // The length 12 is given because the message holds zero bytes, at which a plain literal would be
  // cut. After FF FF 73 73 come four 16-bit numbers: 00 1E is 30, 00 64 is 100, then 640 and 480.
  const std::string windowBigEndian("\xff\xff\x73\x73\x00\x1e\x00\x64\x02\x80\x01\xe0", 12);  // 30 rows, 100 columns
  // The same layout with the low byte first: 28 00 is 40 and 78 00 is 120. Read high byte first,
  // 28 00 would be 10240 rows.
  const std::string windowLittleEndian("\xff\xff\x73\x73\x28\x00\x78\x00\x80\x02\xe0\x01", 12);  // as node's client: 40, 120
  // The message cut between reads, a key 255 alone at the end of a read,
  // Enter as CR LF.
  for (const std::string& part : {std::string("a\xff\xff", 3), windowBigEndian.substr(2) + "b\xff", std::string("c"),
                                  windowLittleEndian + "d\r\nef"}) {
    // The first part ends in the two FF bytes that open a window message, and the second goes on
    // from its third byte. The FF after the b looks like such an opening too, until the c in the
    // next read shows it was a key.
    caller.Send(part);
    ::usleep(50 * 1000);
  }
  // The size is the last thing the script prints, so the hex line is complete by then. It is the
  // second window's size, which replaced the 30 by 100 of the first.
  ASSERT_TRUE(caller.WaitFor("40 120")) << caller.output();
  // Eight bytes, as many as head takes: a, b, FF, c, d, one CR for the CR LF, e and f. A window
  // byte let through, or the LF kept, would push the f out.
  EXPECT_NE(caller.output().find("61 62 ff 63 64 0d 65 66"), std::string::npos) << caller.output();
  EXPECT_TRUE(caller.WaitForClose());
}

// The name in another case, or the tag in another case than the list's, is
// the same user; the player keeps the list's spelling of the tag.
TEST(Rlogin, OneUserOnTwoNodesAtOnceIsTurnedAwayFromTheSecond) {
  // The cat keeps node 1 busy until the caller leaves, and sends back what the first caller types,
  // which shows that the second call did not disturb it.
  Module module("#!/bin/sh\nprintf 'READY'\nexec cat\n");
  struct SameUserCase {
    const char* first;
    const char* second;
    PlayerName stored;
  };
  const SameUserCase cases[] = {
      {"[qf]gus", "[qf]GUS", {"[qf]gus", "[qf]gus "}},
      {"[QF]bob", "[qf]bob", {"[qf]bob", "[qf]bob "}},
  };
  for (const SameUserCase& c : cases) {
    // A new server for each case, so the first caller is again player 6 on node 1, as the expected
    // texts say.
    RloginServe s(2, module.path());
    RloginCaller first(s.rloginPort, RloginCaller::Handshake("quill-pen-7", c.first, "ansi-bbs"));
    ASSERT_TRUE(first.WaitFor("READY")) << c.first << ": " << first.output() << s.process->output();
    RloginCaller second(s.rloginPort, RloginCaller::Handshake("quill-pen-7", c.second, "ansi-bbs"));
    EXPECT_TRUE(second.WaitForClose()) << c.second;
    EXPECT_NE(second.output().find("You are playing on node 1 already."), std::string::npos) << second.output();
    EXPECT_TRUE(s.LogShows("node 2: player 6 is on node 1 already")) << c.second << s.process->output();
    // The first plays on.
    first.Send("still here");
    EXPECT_TRUE(first.WaitFor("still here")) << c.first;
    std::vector<PlayerName> players = Players(s.dir);
    // Six players from the start and one new: the second call added no record. In the first case
    // the name stays "gus" as first sent; in the second "[QF]" is stored as the list's "[qf]".
    ASSERT_EQ(players.size(), 7u) << c.first;
    EXPECT_EQ(players[6], c.stored) << c.first;
  }
}

TEST(Rlogin, TheTerminalTypeChoosesTheCharset) {
  // The markers have no line ends, so the bytes between them are exactly those of the file. It is
  // opened by a bare name, which works because the test puts it in the LORD directory, where the
  // module runs.
  Module module("#!/bin/sh\nprintf 'BEGIN'\ncat ALLBYTES.BIN\nprintf 'READY'\n");
  RloginServe s(1, module.path());
  s.dir.Write("ALLBYTES.BIN", AllBytes());
  struct TypeCase {
    const char* terminal;
    bool utf8;
    const char* logged;
  };
  // The part after the slash, the line speed, is not in the logged name. An empty terminal type
  // counts as UTF-8.
  const TypeCase cases[] = {
      {"xterm-256color/38400", true, "terminal xterm-256color: UTF-8"},
      {"ansi-bbs/38400", false, "terminal ansi-bbs: CP437"},
      {"xtrn=DEEDCR/115200", false, "terminal xtrn=DEEDCR: CP437"},  // Synchronet's direct-to-door form
      {"SyncTERM", false, "terminal SyncTERM: CP437"},
      {"linux", true, "terminal linux: UTF-8"},
      {"", true, "terminal : UTF-8"},
  };
  for (const TypeCase& c : cases) {
    RloginCaller caller(s.rloginPort, RloginCaller::Handshake("quill-pen-7", "[qf]erin", c.terminal));
    ASSERT_TRUE(caller.WaitFor("READY")) << c.terminal << caller.output();
    // Skips the five letters of BEGIN and whatever came before them, such as the NUL that answers
    // the handshake.
    std::size_t start = caller.output().find("BEGIN") + 5;
    std::string got = caller.output().substr(start, caller.output().find("READY") - start);
    EXPECT_EQ(got, c.utf8 ? Cp437StreamToUtf8(AllBytes()) : AllBytes()) << c.terminal;  // no IAC, no CR NUL
    EXPECT_TRUE(s.LogShows(c.logged)) << c.terminal << s.process->output();
    EXPECT_TRUE(caller.WaitForClose()) << c.terminal;
    ASSERT_TRUE(s.LogShows("node 1: deedcr exit code 0")) << c.terminal;
  }
}

// Both callers come from ::1 with the right password for their tag. The list gives that address to
// v6 alone, so the second refusal can come from nothing but the address.
TEST(Rlogin, AddressesAreCheckedOverIpv6Too) {
  Module module("#!/bin/sh\nprintf 'READY'\n");
  RloginServe s(1, module.path(), {"--bind", "::1"});
  ASSERT_NE(s.rloginPort, 0) << s.process->output();
  RloginCaller listed(s.rloginPort, RloginCaller::Handshake("six", "[v6]fay", "ansi-bbs"), /*ipv6=*/true);
  EXPECT_TRUE(listed.WaitFor("READY")) << listed.output();
  RloginCaller notListed(s.rloginPort, RloginCaller::Handshake("quill-pen-7", "[qf]fay", "ansi-bbs"), true);
  EXPECT_TRUE(notListed.WaitForClose());
  EXPECT_EQ(notListed.output(), kRefusal);
  EXPECT_TRUE(s.LogShows("refused: the tag [qf] calls from an address its line does not list"));
}

TEST(Rlogin, AMalformedBbsListStopsServeAtTheStartNamingTheLine) {
  struct ListCase {
    const char* name;
    std::string list;
    std::string said;  // after "BBS.LIST line "
  };
  // The ranges go one past what the address allows: 256 in an IPv4 byte, /33 of 32 bits, /129 of
  // 128 bits.
  const ListCase cases[] = {
      {"TwoFields", "# ok\nqf secret\n", "2: wants TAG PASSWORD ADDRESS[,ADDRESS...], found 2 fields"},
      {"FourFields", "qf secret 127.0.0.1 extra\n", "1: wants TAG PASSWORD ADDRESS[,ADDRESS...], found 4 fields"},
      {"BadAddress", "qf secret 127.0.0.256\n", "1: \"127.0.0.256\" is not an IPv4 or IPv6 address or CIDR range"},
      {"BadPrefix", "qf secret 10.0.0.0/33\n", "1: \"10.0.0.0/33\" is not an IPv4 or IPv6"},
      {"EmptyAddressInTheList", "qf secret 10.0.0.1,,10.0.0.2\n", "1: \"\" is not an IPv4 or IPv6"},
      {"BadIpv6Range", "qf secret fe80::/129\n", "1: \"fe80::/129\" is not"},
      {"TagWithBracket", "q]f secret 10.0.0.1\n", "1: the tag \"q]f\" is not 1 to 16 letters"},
      {"SameTagTwice", "qf a 10.0.0.1\nQF b 10.0.0.2\n", "2: the tag QF is listed on line 1 already"},
  };
  for (const ListCase& c : cases) {
    LordDir dir;
    // Makes a proper LORD directory first, so that the list is what stops serve. RloginServe is
    // not used here, as it would pass its own well-formed list.
    PtyProcess init({kSim, "init", dir.path()}, dir.path());
    ASSERT_EQ(init.Wait(), 0);
    dir.Write("BBS.LIST", c.list);
    PtyProcess serve({kSim, "serve", dir.path(), "--port", "0", "--rlogin-port", "0", "--bbs-list", dir.File("BBS.LIST")},
                     "/");
    EXPECT_EQ(serve.Wait(10000), 1) << c.name;
    EXPECT_NE(serve.errors().find("BBS.LIST line " + c.said), std::string::npos) << c.name << ": " << serve.errors();
    EXPECT_EQ(serve.errors().find("secret"), std::string::npos) << c.name << ": the password is not shown";
    EXPECT_EQ(serve.output().find("nodes 1 to"), std::string::npos) << c.name;
  }
}

TEST(Rlogin, FortyEightCallersOfThreeBbsesPlayWholeVisitsAtOnce) {
  constexpr int kPerBbs = 16;
  struct Bbs {
    const char* tag;
    const char* password;
  };
  const Bbs bbses[] = {{"qf", "quill-pen-7"}, {"xy", "other#pass"}, {"lk", "lk-pass"}};
  // 3 times 16 is 48 nodes, one for each caller, so nobody has to be turned away.
  RloginServe s(3 * kPerBbs);
  // Sized before the threads start, so each writes to its own element without a lock and no
  // element moves.
  std::vector<AutoCallerResult> results(3 * kPerBbs);
  std::vector<std::string> users(3 * kPerBbs);
  std::vector<std::thread> callers;
  std::atomic<int> done{0};
  for (int b = 0; b < 3; ++b) {
    for (int u = 0; u < kPerBbs; ++u) {
      // Numbers the callers 0 to 47: user 15 of the third board is 2 * 16 + 15. The number also
      // decides the terminal, ansi-bbs for odd ones, and who buys, every third caller.
      int i = b * kPerBbs + u;
      // The same user names on every board.
      users[static_cast<std::size_t>(i)] = std::string("[") + bbses[b].tag + "]user" + std::to_string(u);
      callers.emplace_back([&, i, b] {
        RloginCaller caller(s.rloginPort, RloginCaller::Handshake(bbses[b].password, users[static_cast<std::size_t>(i)],
                                                                  i % 2 ? "ansi-bbs" : "xterm-256color"));
        AutoCallerOptions o;
        o.buy = i % 3 == 0;
        o.timeoutMs = 240000;
        results[static_cast<std::size_t>(i)] = PlayWholeVisit(caller, o);
        // Counted after the result is stored; the main thread reads the log until the count
        // reaches 48.
        ++done;
      });
    }
  }
  // serve's log is read meanwhile, so that it never waits on a full pty.
  while (done < static_cast<int>(callers.size())) s.process->Drain(50);
  for (std::thread& t : callers) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_FALSE(results[i].timedOut) << users[i];
    EXPECT_EQ(results[i].exitCode, 0) << users[i];
    EXPECT_FALSE(results[i].prompts.empty()) << users[i];
  }
  // Each a player of their own, and each one's day in DCR.DAT.
  std::multiset<std::string> names, expected, daily;
  std::vector<PlayerName> players = Players(s.dir);
  ASSERT_EQ(players.size(), 6u + users.size());
  // The calls end up in PLAYER.DAT in no fixed order, so names are compared as multisets, which
  // also shows a name stored twice.
  for (std::size_t i = 6; i < players.size(); ++i) names.insert(players[i].name);
  for (const std::string& u : users) expected.insert(u + " ");
  EXPECT_EQ(names, expected);
  for (const std::string& n : DailyNames(s.dir)) daily.insert(n);
  EXPECT_EQ(daily, expected);
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(20000), 0);
  // Counted after serve has ended, with one clean exit due for each of the 48 users.
  EXPECT_EQ(Count(s.process->output(), "deedcr exit code 0"), users.size()) << s.process->output();
}

// A caller who hangs up the moment the handshake is sent: the hang-up
// reaches the module while it is still starting, before its own handlers are
// in place. It must be met as a carrier loss, never end the module by the
// signal. Calls one after another, each one's visit over before the next.
TEST(Rlogin, ACallerWhoHangsUpAtOnceIsACarrierLossNeverASignal) {
  RloginServe s(1);
  const std::string hello = RloginCaller::Handshake("quill-pen-7", "[qf]quick", "ansi-bbs");
  constexpr std::size_t kCalls = 20;
  for (std::size_t i = 1; i <= kCalls; ++i) {
    { RloginCaller caller(s.rloginPort, hello); }
    // Waits for any line on how the module ended, not just for exit code 0, so that a different
    // ending stops the wait and is judged by the checks after the loop.
    for (long long until = MonotonicMicros() + 20000000;
         Count(s.process->output(), "node 1: deedcr ") < i && MonotonicMicros() < until;)
      s.process->Drain(50);
    ASSERT_EQ(Count(s.process->output(), "node 1: deedcr "), i) << s.process->output();
  }
  EXPECT_EQ(s.process->output().find("killed by signal"), std::string::npos) << s.process->output();
  EXPECT_EQ(Count(s.process->output(), "node 1: deedcr exit code 0"), kCalls) << s.process->output();
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(10000), 0);
}
