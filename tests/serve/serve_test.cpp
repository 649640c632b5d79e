// lordsim serve: telnet callers on several nodes at once, each playing the
// real deedcr (or a stand-in module) on a pseudo-terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/le.h"
#include "door/host_player.h"
#include "fuzz/visit_checks.h"
#include "game/records/daily_record.h"
#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"
#include "tests/support/serve_process.h"

namespace {
const std::string kSim = DEED_BUILD_DIR "/lordsim";

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char BINARY = 0, ECHO_OPT = 1, SGA = 3, TTYPE = 24, NAWS = 31;

long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The smallest telnet client that works: it agrees to the server's echo and
// go-ahead suppression, to binary when asked to, tells its window size and
// its terminal types (refusing to when it has none), and refuses everything
// else, each option answered once.
class TelnetClient {
 public:
  TelnetClient(int port, bool binary, std::string enter, std::vector<std::string> types = {})
      : binary_(binary), enter_(std::move(enter)), types_(std::move(types)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~TelnetClient() { Close(); }

  bool connected() const { return connected_; }
  bool closedByServer() const { return eof_; }
  const std::string& data() const { return data_; }     // the bytes after telnet decoding
  const std::string& wire() const { return wire_; }     // the raw bytes received
  std::set<unsigned char> agreed;                        // options the server WILLs and we DO
  bool silent = false;                                   // answers no option at all, as a raw socket

  // Keys as typed; 255 goes out as IAC IAC, Enter as the client's line end.
  void Type(const std::string& keys) {
    std::string out;
    for (char c : keys) {
      if (c == '\r') {
        out += enter_;
        continue;
      }
      out += c;
      if (static_cast<unsigned char>(c) == IAC) out += static_cast<char>(IAC);
    }
    Raw(out);
  }
  void Raw(const std::string& bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

  bool WaitFor(const std::string& text, int timeoutMs = 15000, std::size_t from = 0) {
    long end = NowMs() + timeoutMs;
    while (data_.find(text, from) == std::string::npos) {
      if (eof_ || NowMs() >= end) return false;
      ReadSome(50);
    }
    return true;
  }
  bool WaitForClose(int timeoutMs = 15000) {
    long end = NowMs() + timeoutMs;
    while (!eof_ && NowMs() < end) ReadSome(50);
    return eof_;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false, binary_, eof_ = false;
  std::string enter_, data_, wire_, pending_;
  std::vector<std::string> types_;
  std::size_t nextType_ = 0;
  std::set<std::pair<unsigned char, unsigned char>> answered_;

  // The next terminal type, as a client cycles through its list: the last
  // one twice, then from the start again.
  void SendType() {
    std::size_t n = types_.size();
    const std::string& type = types_[nextType_ < n ? nextType_ : n - 1];
    nextType_ = nextType_ < n ? nextType_ + 1 : 0;
    Raw(std::string("\xff\xfa\x18\x00", 4) + type + "\xff\xf0");
  }

  void Answer(unsigned char verb, unsigned char opt) {
    if (silent || !answered_.insert({verb, opt}).second) return;
    std::string reply;
    auto say = [&](unsigned char v) { reply += {static_cast<char>(IAC), static_cast<char>(v), static_cast<char>(opt)}; };
    if (verb == WILL) {
      bool yes = opt == ECHO_OPT || opt == SGA || (opt == BINARY && binary_);
      say(yes ? DO : DONT);
      if (yes) agreed.insert(opt);
    } else if (verb == DO) {
      bool yes = opt == SGA || opt == NAWS || (opt == BINARY && binary_) || (opt == TTYPE && !types_.empty());
      say(yes ? WILL : WONT);
      if (opt == NAWS) reply += std::string("\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0", 9);
    }
    if (!reply.empty()) Raw(reply);
  }

  void ReadSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      return;
    }
    wire_.append(buf, static_cast<std::size_t>(n));
    pending_.append(buf, static_cast<std::size_t>(n));
    std::size_t i = 0;
    while (i < pending_.size()) {
      auto c = static_cast<unsigned char>(pending_[i]);
      if (c != IAC) {
        data_ += pending_[i++];
        continue;
      }
      if (i + 1 >= pending_.size()) break;
      auto cmd = static_cast<unsigned char>(pending_[i + 1]);
      if (cmd == IAC) {
        data_ += static_cast<char>(IAC);
        i += 2;
      } else if (cmd >= WILL && cmd <= DONT) {
        if (i + 2 >= pending_.size()) break;
        Answer(cmd, static_cast<unsigned char>(pending_[i + 2]));
        i += 3;
      } else if (cmd == SB) {
        std::size_t end = pending_.find(std::string{static_cast<char>(IAC), static_cast<char>(SE)}, i);
        if (end == std::string::npos) break;
        if (pending_.compare(i + 2, end - i - 2, std::string("\x18\x01", 2)) == 0 && !types_.empty()) SendType();
        i = end + 2;
      } else {
        i += 2;
      }
    }
    pending_.erase(0, i);
  }
};

using Server = ServeProcess;

// Each bare CR of a line that is not binary must travel as CR NUL.
bool EveryCrIsPaired(const std::string& data) {
  for (std::size_t i = 0; i < data.size(); ++i)
    if (data[i] == '\r' && (i + 1 >= data.size() || (data[i + 1] != '\n' && data[i + 1] != '\0'))) return false;
  return true;
}
}  // namespace

TEST(Serve, TwoCallersPlayOnTwoNodesAtOnce) {
  Server s(2);
  ASSERT_NE(s.port, 0);
  TelnetClient a(s.port, /*binary=*/true, std::string("\r\0", 2), {"XTERM-256COLOR", "XTERM"});
  TelnetClient b(s.port, /*binary=*/false, "\r\n", {"ANSI"});
  ASSERT_TRUE(a.connected() && b.connected());
  ASSERT_TRUE(a.WaitFor("(number or name, Q to hang up)? ")) << a.data();
  ASSERT_TRUE(b.WaitFor("(number or name, Q to hang up)? ")) << b.data();
  EXPECT_NE(a.data().find("node 1"), std::string::npos) << a.data();
  EXPECT_NE(b.data().find("node 2"), std::string::npos) << b.data();
  EXPECT_NE(a.data().find("Odile Marrowby"), std::string::npos) << "the players are listed";
  EXPECT_TRUE(a.agreed.count(ECHO_OPT) && a.agreed.count(SGA) && a.agreed.count(BINARY));
  EXPECT_TRUE(b.agreed.count(ECHO_OPT) && b.agreed.count(SGA));

  // A third caller finds no node.
  {
    TelnetClient c(s.port, true, "\r\n");
    ASSERT_TRUE(c.connected());
    EXPECT_TRUE(c.WaitForClose());
    EXPECT_NE(c.data().find("All nodes are busy"), std::string::npos) << c.data();
  }

  a.Type("0\r");  // by record number
  ASSERT_TRUE(a.WaitFor("< Tap a Key >")) << a.data();
  std::size_t mark = b.data().size();
  b.Type("0\r");  // the same character cannot be on two nodes
  ASSERT_TRUE(b.WaitFor("That player is on node 1 now.", 15000, mark)) << b.data();
  b.Type("Lady Thoss\x7f\x7f\x7fistle\r");  // by alias, typed with corrections
  ASSERT_TRUE(b.WaitFor("< Tap a Key >")) << b.data();

  // Node 1 plays on to the board; node 2 hangs up at the title.
  a.Type(" ");
  ASSERT_TRUE(a.WaitFor("SEE THE RULES")) << a.data().substr(a.data().size() - 500);
  a.Type("n");
  ASSERT_TRUE(a.WaitFor("a Key "));
  a.Type(" ");
  ASSERT_TRUE(a.WaitFor("Throw the Dice")) << a.data().substr(a.data().size() - 500);
  b.Close();
  ASSERT_TRUE(s.LogShows("node 2: deedcr exit code 0"));
  a.Close();
  ASSERT_TRUE(s.LogShows("node 1: deedcr exit code 0"));

  // The module's own console lines went to the BBS log, marked by node.
  std::string log = s.process->errors();
  EXPECT_NE(log.find("node 1: Carrier Dropped, returning TO BBS."), std::string::npos) << log;
  EXPECT_NE(log.find("node 2: Carrier Dropped, returning TO BBS."), std::string::npos) << log;

  // Each node's drop file as LORD writes it, given back by the module.
  struct DropCase {
    std::string node, record, alias;
  };
  for (const DropCase& c : {DropCase{"1", "0", "`%Grimwald"}, DropCase{"2", "1", "`#Lady `%Thistle"}}) {
    EXPECT_EQ(s.dir.DropLine(c.node, 1), c.record) << c.node;
    EXPECT_EQ(s.dir.DropLine(c.node, 6), c.alias) << c.node;
    EXPECT_EQ(s.dir.DropLine(c.node, 9), "1") << c.node;
    EXPECT_EQ(s.dir.DropLine(c.node, 12), "FOSSIL") << c.node;
    int minutes = std::stoi(s.dir.DropLine(c.node, 5));
    EXPECT_GE(minutes, 55);
    EXPECT_LE(minutes, 60);
  }
  std::vector<std::string> names = DailyNames(s.dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Brannoc Heathway", "Odile Marrowby"}));

  // The xterm gets the board in UTF-8, frame and token; CP437 reaches the
  // BBS terminal as it is.
  EXPECT_TRUE(IsUtf8(a.data()));
  for (const char* glyph : {"╔═════════╦", "║", "☻"}) EXPECT_NE(a.data().find(glyph), std::string::npos) << glyph;
  EXPECT_NE(b.data().find('\xc4'), std::string::npos);
  EXPECT_EQ(b.data().find("\xe2\x94"), std::string::npos);
  EXPECT_TRUE(EveryCrIsPaired(b.data()));

  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(10000), 0);
}

namespace {
// A stand-in module: every byte value, then the hex of five keys it reads.
const char* kByteModule = R"SH(#!/bin/sh
printf 'BEGIN'
cat ALLBYTES.BIN
printf 'READY\n'
head -c 5 | od -An -tx1
)SH";

}  // namespace

struct ByteCase {
  const char* name;
  bool binary;
  const char* enter;
  std::size_t enterSize;
  std::vector<std::string> types;    // offered by the client; none: it refuses to say
  std::vector<std::string> options;  // of lordsim serve
  bool utf8;                         // what the caller should get
  const char* logged;                // the choice as the log shows it
};

class ServeBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ServeBytes, ReachTheCallerInItsCharsetAndKeysTheModuleInCp437) {
  const ByteCase& c = GetParam();
  LordDir moduleDir;
  moduleDir.Write("MODULE.SH", kByteModule);
  ASSERT_EQ(::chmod(moduleDir.File("MODULE.SH").c_str(), 0755), 0);
  Server s(1, moduleDir.File("MODULE.SH"), c.options);
  s.dir.Write("ALLBYTES.BIN", AllBytes());
  TelnetClient t(s.port, c.binary, std::string(c.enter, c.enterSize), c.types);
  ASSERT_TRUE(t.WaitFor("Q to hang up)? "));
  t.Type("grimwald\r");
  ASSERT_TRUE(t.WaitFor("READY")) << t.data();
  std::size_t start = t.data().find("BEGIN");
  ASSERT_NE(start, std::string::npos);
  start += 5;
  std::string got = t.data().substr(start, t.data().find("READY") - start);
  // CP437 as it is, or each byte as the character a CP437 terminal shows
  // (glyphs for the control bytes it does not act on).
  std::string want = c.utf8 ? Cp437StreamToUtf8(AllBytes()) : AllBytes();
  if (!c.binary) want.insert(want.find('\r') + 1, 1, '\0');  // the bare CR
  EXPECT_EQ(got, want);
  if (*c.logged) {
    EXPECT_TRUE(s.LogShows(c.logged, 1000)) << s.process->output();
  }
  if (c.utf8) {
    EXPECT_TRUE(IsUtf8(got));
    for (const char* glyph : {"☺☻♥", "♫☼►", "⌂Ç", "░▒▓│", "■\u00a0"}) EXPECT_NE(got.find(glyph), std::string::npos) << glyph;
  } else {
    // On the wire the data byte 255 is doubled.
    EXPECT_NE(t.wire().find("\xfe\xff\xff"), std::string::npos);
  }

  // A UTF-8 character split between two sends (one CP437 key for a UTF-8
  // caller), 255 as IAC IAC, Enter as CR NUL or CR LF.
  t.Type("\xc3");
  ::usleep(100 * 1000);
  t.Type("\xa9\xff");
  t.Type("\rab");
  ASSERT_TRUE(t.WaitFor(c.utf8 ? "82 ff 0d 61 62" : "c3 a9 ff 0d 61")) << t.data().substr(t.data().find("READY"));
  EXPECT_TRUE(t.WaitForClose()) << "the connection stays open after the visit";
  EXPECT_NE(t.data().find("The visit is over."), std::string::npos);
  ASSERT_TRUE(s.LogShows("node 1: deedcr exit code 0"));

  // The node is free again.
  TelnetClient again(s.port, true, "\r\n");
  EXPECT_TRUE(again.WaitFor("node 1"));
  s.process->Signal(SIGINT);
  EXPECT_EQ(s.process->Wait(10000), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Serve, ServeBytes,
    ::testing::Values(
        ByteCase{"AnsiBbsBinaryCrNul", true, "\r\0", 2, {"ANSI-BBS"}, {}, false, "terminal types ansi-bbs: CP437"},
        ByteCase{"AnsiBbsNvtCrLf", false, "\r\n", 2, {"ansi-bbs"}, {}, false, "terminal types ansi-bbs: CP437"},
        ByteCase{"XtermBinary", true, "\r\0", 2, {"XTERM-256COLOR", "XTERM"}, {}, true,
                 "terminal types xterm-256color: UTF-8"},
        ByteCase{"NoTerminalTypeNvt", false, "\r\n", 2, {}, {}, true, "terminal types none: UTF-8"},
        ByteCase{"XtermForcedToCp437", true, "\r\n", 2, {"xterm"}, {"--charset", "cp437"}, false, ""},
        ByteCase{"AnsiBbsForcedToUtf8", false, "\r\n", 2, {"ansi-bbs"}, {"--charset", "utf8"}, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Serve, TheTerminalTypesOfferedChooseTheCharset) {
  struct TypeCase {
    std::vector<std::string> offered;
    std::string logged;  // the types asked for, and the choice
  };
  const TypeCase cases[] = {
      {{"SyncTERM"}, "syncterm: CP437"},
      {{"NETRUNNER"}, "netrunner: CP437"},
      {{"pcansi"}, "pcansi: CP437"},
      {{"cterm"}, "cterm: CP437"},
      {{"MUDCLIENT", "ANSI"}, "mudclient, ansi: CP437"},         // asked on past an unknown type
      {{"xterm-256color", "ansi"}, "xterm-256color: UTF-8"},     // the first known type decides
      {{"tmux-256color"}, "tmux-256color: UTF-8"},
      {{"screen.xterm-256color"}, "screen.xterm-256color: UTF-8"},
      {{"LINUX"}, "linux: UTF-8"},
      {{"VT100"}, "vt100: UTF-8"},
      {{"rxvt-unicode-256color"}, "rxvt-unicode-256color: UTF-8"},
      {{"PuTTY"}, "putty: UTF-8"},
      {{"ansi-generic"}, "ansi-generic: UTF-8"},
      {{"dumb", "unknown"}, "dumb, unknown: UTF-8"},             // the list ends where it repeats
  };
  Server s(1);
  for (const TypeCase& c : cases) {
    TelnetClient t(s.port, true, "\r\n", c.offered);
    EXPECT_TRUE(t.WaitFor("Q to hang up)? ")) << c.logged;
    EXPECT_TRUE(s.LogShows("node 1: terminal types " + c.logged, 1000)) << s.process->output();
    t.Type("q\r");
    EXPECT_TRUE(t.WaitForClose()) << c.logged;
  }
  // A client that answers nothing is welcomed after a short wait, in UTF-8.
  TelnetClient quiet(s.port, true, "\r\n");
  quiet.silent = true;
  long start = NowMs();
  EXPECT_TRUE(quiet.WaitFor("Q to hang up)? "));
  EXPECT_GE(NowMs() - start, 1500);
  EXPECT_TRUE(s.LogShows("node 1: terminal types none: UTF-8", 1000)) << s.process->output();
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(10000), 0);
}

// SIGTERM, Ctrl-C, and the terminal serve was started from closing.
class ServeStop : public ::testing::TestWithParam<int> {};

TEST_P(ServeStop, HangsUpEveryNodeAndWaits) {
  Server s(2);
  TelnetClient a(s.port, true, "\r\n");
  ASSERT_TRUE(a.WaitFor("Q to hang up)? "));
  a.Type("3\r");
  ASSERT_TRUE(a.WaitFor("< Tap a Key >")) << a.data();
  TelnetClient b(s.port, true, "\r\n");  // still at the player prompt
  ASSERT_TRUE(b.WaitFor("Q to hang up)? "));

  if (GetParam() == SIGHUP) s.process->HangUp();
  else s.process->Signal(GetParam());
  EXPECT_EQ(s.process->Wait(15000), 0) << s.process->output();
  EXPECT_TRUE(a.WaitForClose(1000));
  EXPECT_TRUE(b.WaitForClose(1000));
  EXPECT_NE(b.data().find("going down"), std::string::npos);
  // The module saw the hang-up and saved before serve ended.
  EXPECT_NE(s.process->errors().find("node 1: Carrier Dropped"), std::string::npos) << s.process->errors();
  EXPECT_EQ(DailyNames(s.dir), std::vector<std::string>{"Wenna Culhollow"});
  EXPECT_EQ(s.dir.DropLine("1", 1), "3");
}

INSTANTIATE_TEST_SUITE_P(Serve, ServeStop, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGTERM ? "Sigterm" : i.param == SIGINT ? "Sigint"
                                                                                                 : "TerminalClosed");
                         });

TEST(Serve, AModuleThatIgnoresTheHangUpIsEnded) {
  LordDir moduleDir;
  // It gives up by itself after a minute, should the test fail before it is killed.
  moduleDir.Write("STUBBORN.SH", "#!/bin/sh\ntrap '' HUP TERM\necho $$ > MODULE.PID\necho up\n"
                                 "i=0; while [ $i -lt 60 ]; do sleep 1; i=$((i+1)); done\n");
  ASSERT_EQ(::chmod(moduleDir.File("STUBBORN.SH").c_str(), 0755), 0);
  Server s(1, moduleDir.File("STUBBORN.SH"));
  TelnetClient t(s.port, true, "\r\n");
  ASSERT_TRUE(t.WaitFor("Q to hang up)? "));
  std::size_t mark = t.data().size();  // the prompt's own "hang up" is not the module's word
  t.Type("5\r");
  ASSERT_TRUE(t.WaitFor("up\n", 15000, mark));
  long start = NowMs();
  t.Close();
  ASSERT_TRUE(s.LogShows("sending SIGTERM", 9000));
  ASSERT_TRUE(s.LogShows("node 1: deedcr killed by signal 9", 9000)) << s.process->output();
  EXPECT_GE(NowMs() - start, 9000);
  int pid = std::stoi(s.dir.Read("MODULE.PID"));
  EXPECT_NE(::kill(pid, 0), 0);
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(5000), 0);
}

namespace {
std::string DailyFileOf(const std::vector<std::pair<std::string, int>>& visits) {
  std::string bytes;
  for (const auto& [name, day] : visits) {
    DailyRecord r;
    r.realName = name;
    r.alias = name;
    r.visitDay = static_cast<int16_t>(day);
    uint8_t rec[kDailyRecordSize];
    EncodeDailyRecord(r, rec);
    bytes.append(reinterpret_cast<const char*>(rec), kDailyRecordSize);
  }
  return bytes;
}

int DayOfMonth(int daysFromToday) {
  time_t t = time(nullptr) + daysFromToday * 86400L;
  tm local{};
  localtime_r(&t, &local);
  return local.tm_mday;
}

// The player list line of one player, from its number to the line's end.
std::string ListLine(const std::string& shown, int player) {
  char mark[16];
  std::snprintf(mark, sizeof mark, "  %2d  ", player);
  std::size_t at = shown.find(mark);
  if (at == std::string::npos) return "(not listed)";
  return shown.substr(at, shown.find('\r', at) - at);
}

// CPU time (user and system) a running process has used, in clock ticks.
long CpuTicks(int pid) {
  std::string stat;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
    char buf[1024];
    stat.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
  }
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return -1;
  std::vector<long> fields;  // from field 3 (state) on
  std::size_t pos = at + 2;
  while (pos < stat.size() && fields.size() < 13) {
    std::size_t end = stat.find(' ', pos);
    fields.push_back(std::atol(stat.substr(pos, end - pos).c_str()));
    pos = end == std::string::npos ? stat.size() : end + 1;
  }
  return fields.size() >= 13 ? fields[11] + fields[12] : -1;  // utime, stime
}

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What arrives on a socket until `text` shows (with none: until the other
// side closes it), the other side closes or the time is up; `closed` says
// whether it closed (a WebSocket's text frames read as their bytes).
std::string ReadSocket(int fd, const std::string& text, int timeoutMs = 15000, bool* closed = nullptr) {
  std::string got;
  if (closed) *closed = false;
  long end = NowMs() + timeoutMs;
  while (text.empty() || got.find(text) == std::string::npos) {
    long left = end - NowMs();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}
}  // namespace

TEST(Serve, ThePlayerListMarksWhoPlayedToday) {
  Server s(1);
  // Odile (1) visited today, Brannoc (0) yesterday, the others never.
  s.dir.Write("DCR.DAT", DailyFileOf({{"Brannoc Heathway", DayOfMonth(-1)}, {"Odile Marrowby", DayOfMonth(0)}}));
  TelnetClient t(s.port, true, "\r\n", {"xterm"});
  ASSERT_TRUE(t.WaitFor("Q to hang up)? ")) << t.data();
  EXPECT_NE(ListLine(t.data(), 1).find("(Odile Marrowby), level 3 (played today)"), std::string::npos)
      << ListLine(t.data(), 1);
  for (int other : {0, 2, 3, 4, 5}) EXPECT_EQ(ListLine(t.data(), other).find("played today"), std::string::npos) << other;
  t.Type("q\r");
  EXPECT_TRUE(t.WaitForClose());
}

// PLAYER.DAT's names come from BBS users' sign-ups (or an older tool): the
// list every caller sees shows their control bytes as "." and the server's
// log escaped, as the module does, and so are a module's console lines.
TEST(Serve, NamesWithEscapeSequencesReachNoCallerAndNoLogRaw) {
  LordDir moduleDir;
  moduleDir.Write("MODULE.SH", "#!/bin/sh\nprintf 'Owner \\033]2;OWNED\\007 not found\\n' >&2\n");
  ASSERT_EQ(::chmod(moduleDir.File("MODULE.SH").c_str(), 0755), 0);
  Server s(1, moduleDir.File("MODULE.SH"));
  TestPlayer hostile;
  hostile.alias = "`4R\x1b]2;PWN\x07\x1b[8m";
  hostile.firstName = "Harl";
  hostile.lastName = "\x1b[2J\x1b[5mSYSTEM\x7f";
  s.dir.WritePlayers({TestPlayer{}, hostile});
  TelnetClient t(s.port, true, "\r\n", {"xterm"});
  ASSERT_TRUE(t.WaitFor("Q to hang up)? ")) << t.data();
  EXPECT_NE(ListLine(t.data(), 1).find("R.]2;PWN..[8m\x1b[0m (Harl .[2J.[5mSYSTEM.), level 3"), std::string::npos)
      << ListLine(t.data(), 1);
  t.Type("1\r");
  EXPECT_TRUE(t.WaitForClose());
  const std::string controls[] = {"\x1b]", "\x1b[2J", "\x1b[5m", "\x1b[8m", "\x07", "\x7f"};
  for (std::size_t i = 0; i < std::size(controls); ++i)
    EXPECT_EQ(t.wire().find(controls[i]), std::string::npos) << "the caller got controls[" << i << "]";
  ASSERT_TRUE(s.LogShows("player 1 (Harl \\x1B[2J\\x1B[5mSYSTEM\\x7F) plays"));
  s.process->Signal(SIGTERM);
  s.process->Wait();
  EXPECT_NE(s.process->errors().find("Owner \\x1B]2;OWNED\\x07 not found"), std::string::npos) << s.process->errors();
  for (const std::string& log : {s.process->output(), s.process->errors()})
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

// A WebSocket upgrade for the play page, sent on a new connection: its
// descriptor, or -1.
int WebUpgrade(int port, const std::string& version = "13", std::string origin = "") {
  std::string host = "127.0.0.1:" + std::to_string(port);
  if (origin.empty()) origin = "http://" + host;
  std::string upgrade = "GET /play HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: " +
                        version + "\r\nOrigin: " + origin + "\r\n\r\n";
  int fd = ConnectTo(port);
  if (fd >= 0 && send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(upgrade.size())) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// What a caller sends that the log names (here a web caller's headers)
// shows its control bytes escaped, whichever transport brought it.
TEST(Serve, ACallersHeadersReachTheLogEscaped) {
  struct Row {
    const char* what;
    std::string version, origin;  // of the upgrade
    const char* logged;
  };
  const Row rows[] = {
      {"an origin with an OSC and a clear screen", "13", "http://evil\x1b]2;OWNED\x07\x1b[2J.example",
       "WebSocket refused: origin http://evil\\x1B]2;OWNED\\x07\\x1B[2J.example"},
      {"a version with an escape sequence", "1\x1b[5m3", "", "WebSocket refused: version 1\\x1B[5m3"},
  };
  Server s(1, "/bin/true", {"--web-port", "0"});
  int webPort = s.webPort;
  ASSERT_NE(webPort, 0) << s.process->output();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    int fd = WebUpgrade(webPort, r.version, r.origin);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(s.LogShows(r.logged)) << s.process->output();
    close(fd);
  }
  EXPECT_EQ(s.process->output().find('\x1b'), std::string::npos) << s.process->output();
}

// A caller who leaves in the same pass of the loop as another one arrives
// frees the node for them: the newcomer is not told every node is busy.
// (Serve is held stopped meanwhile, so that both reach it in one pass.)
TEST(Serve, ANodeFreedInTheSamePassIsTakenByTheNextCaller) {
  Server s(1, "/bin/true", {"--web-port", "0"});
  int webPort = s.webPort;
  ASSERT_NE(webPort, 0) << s.process->output();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int first = WebUpgrade(webPort);
    ASSERT_GE(first, 0);
    ASSERT_NE(ReadSocket(first, "Q to hang up)? ").find("Q to hang up)? "), std::string::npos);
    s.process->Signal(SIGSTOP);
    close(first);
    int next = WebUpgrade(webPort);  // the kernel takes the connection meanwhile
    s.process->Signal(SIGCONT);
    ASSERT_GE(next, 0);
    std::string got = ReadSocket(next, "Q to hang up)? ");
    EXPECT_EQ(got.find("All nodes are busy"), std::string::npos) << got;
    EXPECT_NE(got.find("Q to hang up)? "), std::string::npos) << got;
    close(next);
    ASSERT_TRUE(s.LogShows("node 1: the WebSocket closed", 15000));
  }
}

// A user of another BBS is that BBS's to bring, by rlogin with its
// password: a telnet caller can neither see nor pick them, by number or name.
TEST(Serve, AnotherBbsUsersPlayerIsNotOfferedToTelnetCallers) {
  Server s(1, "/bin/true");
  TestPlayer alice;
  alice.firstName = "[qf]alice";
  alice.lastName = "";
  alice.alias = "[qf]alice";
  s.dir.WritePlayers({TestPlayer{}, alice});
  TelnetClient t(s.port, true, "\r\n", {"xterm"});
  ASSERT_TRUE(t.WaitFor("Q to hang up)? ")) << t.data();
  EXPECT_NE(ListLine(t.data(), 0).find("(Ann Archer)"), std::string::npos) << t.data();
  EXPECT_EQ(ListLine(t.data(), 1), "(not listed)") << t.data();
  EXPECT_NE(t.data().find("(and 1 player of other BBSes, who come by rlogin)"), std::string::npos) << t.data();
  for (const char* answer : {"1", "[qf]alice", "[QF]ALICE"}) {
    std::size_t mark = t.data().size();
    t.Type(std::string(answer) + "\r");
    ASSERT_TRUE(t.WaitFor("There is no such player.", 15000, mark)) << answer << ": " << t.data().substr(mark);
  }
  t.Type("q\r");
  EXPECT_TRUE(t.WaitForClose());
  EXPECT_FALSE(s.dir.Exists("INFO.1"));
}

struct ServeLinkCase {
  const char* what;
  const char* name;  // planted in the LORD directory, leading out of it
  bool targetExists;
  const char* told;    // what the caller who chooses player 0 is told
  const char* logged;  // what serve's log says of it
};

// Another user of the LORD directory plants links while serve runs: nothing
// outside the directory is created or changed, and no player from outside
// it reaches a caller.
TEST(Serve, WritesNothingThroughALinkLeadingOutOfTheDirectory) {
  const ServeLinkCase cases[] = {
      {"dangling INFO link", "INFO.1", false, "the BBS cannot start the game now", "node 1: cannot write INFO.1"},
      {"INFO link to a file outside", "INFO.1", true, "the BBS cannot start the game now",
       "node 1: cannot write INFO.1"},
      {"PLAYER.DAT link to another directory's players", "PLAYER.DAT", true, "The player list cannot be read now.",
       "PLAYER.DAT cannot be read: refused: a link leading out of the LORD directory"},
  };
  for (const ServeLinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    Server s(1, "/bin/true");
    ASSERT_NE(s.port, 0);
    LordDir outside;
    const bool players = std::string(c.name) == "PLAYER.DAT";
    if (players) {
      std::string theirs = s.dir.Read("PLAYER.DAT");
      PutPString(reinterpret_cast<uint8_t*>(theirs.data()) + HostField::userName, HostField::userNameRoom,
                 "Outside Secret");
      outside.Write(c.name, theirs);
      s.dir.Remove(c.name);
    } else if (c.targetExists) {
      outside.Write(c.name, "precious");
    }
    ASSERT_EQ(symlink(outside.File(c.name).c_str(), s.dir.File(c.name).c_str()), 0);
    DirSnapshot before = TakeSnapshot(outside.path());
    TelnetClient t(s.port, true, "\r\n");
    ASSERT_TRUE(t.WaitFor("Q to hang up)? ")) << t.data();
    t.Type("0\r");
    EXPECT_TRUE(t.WaitFor(c.told)) << t.data();
    EXPECT_EQ(t.data().find("Outside Secret"), std::string::npos) << "a player from outside listed";
    EXPECT_EQ(t.data().find("PLAYER.DAT has no players"), std::string::npos) << t.data();
    EXPECT_TRUE(s.LogShows(c.logged)) << s.process->output();
    t.Close();
    s.process->Signal(SIGTERM);
    EXPECT_EQ(s.process->Wait(10000), 0);
    EXPECT_EQ(s.process->output().find("deedcr exit code"), std::string::npos) << "a visit started\n"
                                                                                << s.process->output();
    EXPECT_TRUE(TakeSnapshot(outside.path()) == before) << "a file outside the LORD directory made or changed";
  }
}

// A PLAYER.DAT serve cannot read stops it at the start, saying why.
TEST(Serve, APlayerFileThatCannotBeReadStopsItAtTheStartWithTheReason) {
  const struct {
    const char* what;
    void (*plant)(const LordDir& dir, const LordDir& outside);
    const char* said;
  } cases[] = {
      {"missing", [](const LordDir&, const LordDir&) {}, "PLAYER.DAT not found (make one with lordsim init)"},
      {"a link leading out",
       [](const LordDir& dir, const LordDir& outside) {
         outside.Write("PLAYER.DAT", std::string(kHostRecordSize, '\0'));
         ASSERT_EQ(symlink(outside.File("PLAYER.DAT").c_str(), dir.File("PLAYER.DAT").c_str()), 0);
       },
       "PLAYER.DAT cannot be read: refused: a link leading out of the LORD directory"},
      {"a dangling link",
       [](const LordDir& dir, const LordDir& outside) {
         ASSERT_EQ(symlink(outside.File("GONE").c_str(), dir.File("PLAYER.DAT").c_str()), 0);
       },
       "PLAYER.DAT cannot be read: a link to a file that does not exist"},
      {"a directory", [](const LordDir& dir, const LordDir&) { ASSERT_EQ(mkdir(dir.File("PLAYER.DAT").c_str(), 0755), 0); },
       "PLAYER.DAT cannot be read: refused: not a plain file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LordDir dir, outside;
    PtyProcess init({kSim, "init", dir.path()}, dir.path());
    ASSERT_EQ(init.Wait(), 0) << init.errors();
    dir.Remove("PLAYER.DAT");
    c.plant(dir, outside);
    PtyProcess serve({kSim, "serve", dir.path(), "--port", "0", "--nodes", "1"}, "/");
    EXPECT_EQ(serve.Wait(10000), 1) << serve.output();
    EXPECT_NE(serve.errors().find(c.said), std::string::npos) << serve.errors();
  }
}

TEST(Serve, OutOfDescriptorsTheCallerIsToldAndServeDoesNotSpin) {
  LordDir dir;
  PtyProcess init({kSim, "init", dir.path()}, dir.path());
  ASSERT_EQ(init.Wait(), 0) << init.errors();
  // Room for a few callers only; more nodes than that.
  PtyProcess serve({"/bin/sh", "-c", "ulimit -n 24 && exec \"$0\" serve \"$1\" --port 0 --nodes 40", kSim, dir.path()},
                   "/");
  ASSERT_TRUE(serve.WaitFor("nodes 1 to")) << serve.output() << serve.errors();
  int port = ServePort(serve.output(), "telnet");

  // Callers come until one is turned away (each one taken holds a
  // descriptor, at the player prompt).
  std::vector<int> held;
  std::string turnedAway;
  bool closed = false;
  for (int i = 0; i < 40 && turnedAway.empty(); ++i) {
    int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    std::string got = ReadSocket(fd, "", 200, &closed);
    if (closed) {
      turnedAway = got;
      close(fd);
    } else {
      held.push_back(fd);
    }
  }
  EXPECT_NE(turnedAway.find("The BBS cannot take another call now. Please call again later."), std::string::npos)
      << turnedAway;
  EXPECT_GE(held.size(), 5u) << "callers were taken before the limit";

  // Still full: the next caller is told too, and the waiting costs no CPU.
  long before = CpuTicks(serve.pid());
  int extra = ConnectTo(port);
  ASSERT_GE(extra, 0);
  std::string told = ReadSocket(extra, "", 3000, &closed);
  ::usleep(1500 * 1000);
  long spent = CpuTicks(serve.pid()) - before;
  close(extra);
  EXPECT_TRUE(closed) << told;
  EXPECT_NE(told.find("cannot take another call"), std::string::npos) << told;
  long hz = sysconf(_SC_CLK_TCK);
  EXPECT_LT(spent, hz / 2) << "ticks of CPU while full, of " << hz << " a second";
  serve.Drain(100);
  const std::string& log = serve.output();
  std::size_t said = log.find("out of file descriptors");
  EXPECT_NE(said, std::string::npos) << log;
  EXPECT_EQ(log.find("out of file descriptors", said + 1), std::string::npos) << "said once:\n" << log;

  // Callers who leave make room for the next, who plays as ever (once
  // serve has seen them go: a caller who comes first is still turned away).
  for (int fd : held) close(fd);
  bool taken = false;
  for (long until = NowMs() + 10000; !taken && NowMs() < until;) {
    TelnetClient next(port, true, "\r\n");
    taken = next.WaitFor("Q to hang up)? ");
    if (!taken) {
      EXPECT_NE(next.data().find("cannot take another call"), std::string::npos) << next.data();
    }
  }
  EXPECT_TRUE(taken);
  EXPECT_TRUE(serve.WaitFor("file descriptors free again")) << serve.output();
  serve.Signal(SIGTERM);
  EXPECT_EQ(serve.Wait(10000), 0) << serve.output();
}

namespace {
// lordsim serve with its standard output and error on one pipe, read only
// when the test says so.
struct PipedServe {
  pid_t pid = -1;
  int out = -1;     // the pipe's read end
  std::string log;  // read so far
  bool ended = false;

  explicit PipedServe(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out = fds[0];
  }
  ~PipedServe() {
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
  // Reads until `text` shows (true), the pipe ends or the time is up.
  bool ReadUntil(const std::string& text, int timeoutMs) {
    long end = NowMs() + timeoutMs;
    while (log.find(text) == std::string::npos) {
      long left = end - NowMs();
      pollfd p{out, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[65536];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return false;
      log.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads to the pipe's end and reaps serve: its exit status, or -1.
  int ReadToEnd(int timeoutMs) {
    ReadUntil(std::string(1, '\0'), timeoutMs);  // no NUL in the log: to the end
    int status = 0;
    for (long end = NowMs() + 2000; waitpid(pid, &status, WNOHANG) != pid;) {
      if (NowMs() > end) return -1;
      usleep(10000);
    }
    ended = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};
}  // namespace

// The log's reader stops while a module floods its console: the callers are
// served all the same, and once the reader is back every console line is
// either in the log or counted in a "dropped" line.
TEST(Serve, ALogNobodyReadsStallsNoCallerAndWhatItDropsIsCounted) {
  constexpr std::size_t kLines = 60000;  // some 2 MB of log: more than the pipe and the backlog hold
  LordDir module;
  module.Write("FLOOD.SH", "#!/bin/sh\nyes 'a console line' | head -n " + std::to_string(kLines) +
                               " >&2\nprintf FLOODED\nexec cat 2>/dev/null\n");
  ASSERT_EQ(chmod(module.File("FLOOD.SH").c_str(), 0755), 0);
  LordDir dir;
  PtyProcess init({kSim, "init", dir.path()}, dir.path());
  ASSERT_EQ(init.Wait(), 0) << init.errors();
  PipedServe s({kSim, "serve", dir.path(), "--port", "0", "--nodes", "2", "--deedcr", module.File("FLOOD.SH")});
  ASSERT_TRUE(s.ReadUntil("nodes 1 to", 20000)) << s.log;
  int port = ServePort(s.log, "telnet");

  // Nobody reads the log from here on.
  TelnetClient first(port, true, "\r\n");
  ASSERT_TRUE(first.WaitFor("Q to hang up)? ")) << first.data();
  first.Type("0\r");
  EXPECT_TRUE(first.WaitFor("FLOODED", 20000)) << "serve stopped with its log";
  TelnetClient second(port, true, "\r\n");
  EXPECT_TRUE(second.WaitFor("Q to hang up)? ", 10000)) << "serve stopped with its log";
  second.Type("q\r");
  EXPECT_TRUE(second.WaitForClose());

  // The reader is back.
  first.Close();
  ASSERT_TRUE(s.ReadUntil("node 1: caller hung up", 20000)) << s.log.substr(s.log.size() - 2000);
  kill(s.pid, SIGTERM);
  EXPECT_EQ(s.ReadToEnd(20000), 0);
  const std::size_t shown = Count(s.log, "node 1: a console line\n");
  std::size_t dropped = 0, notes = 0;
  const std::string note = "lordsim serve: ";
  for (std::size_t at = s.log.find(note); at != std::string::npos; at = s.log.find(note, at + 1)) {
    std::size_t end = s.log.find('\n', at);
    std::string line = s.log.substr(at, end - at);
    if (line.find(" log lines dropped: nobody read the log") == std::string::npos) continue;
    dropped += std::stoul(line.substr(note.size()));
    ++notes;
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(shown + dropped, kLines) << shown << " shown, " << dropped << " dropped in " << notes << " notes";
  EXPECT_NE(s.log.find("node 2: telnet call from"), std::string::npos) << "serve's own lines are kept";
  EXPECT_NE(s.log.find("lordsim serve: stopped"), std::string::npos);
}
