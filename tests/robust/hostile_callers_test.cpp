// Callers and hosts that try to hold a node, lock the sysop out or make the
// module stop without saving, as one table. Each row tells the exit path
// taken (the console line), how long it took from the hostile act, and
// what PLAYER.DAT, DCR.DAT, PROPERTY.DAT, the mail and INFO.1 hold after.
//
// Rows marked real run the built deedcr: on a pty (the caller's line is the
// pty), or with the pty as the sysop's console and the caller's line passed
// as descriptors (DEEDCR_COM1=fd:...). The one fake row is the caller who
// stops reading: its 180 seconds run on the fake clock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/robust/robust_visit.h"
#include "tests/support/auto_caller.h"
#include "tests/support/pty_process.h"

namespace {
using namespace robust;

const std::string kDeedcr = std::string(DEED_BUILD_DIR) + "/deedcr";

long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

struct Outcome {
  int exitCode = -1;
  std::string console;
  std::string caller;
  double seconds = -1;      // from the hostile act to the end
  int32_t cardMoney = -1;   // a purchase row: the caller's money on the card
  int32_t cost = 0;         // and the price offered
};

// DCR.DAT afterwards (Bo's record is always checked to be untouched).
enum class Daily { Unchanged, VisitToday, NotPaid, Paid };
// PROPERTY.DAT afterwards.
enum class Property { Unchanged, BoughtByAnn };

struct Row {
  const char* name;
  bool real;
  int position;  // Ann in DCR.DAT (-1: a new caller)
  std::function<void(Scene&)> arrange;
  std::function<Outcome(Scene&)> run;
  int exitCode;
  const char* console;
  double withinSeconds;
  Daily daily;
  Property property;
};

Outcome Finish(PtyProcess& p, long actMs, int waitMs = 20000) {
  Outcome o;
  o.exitCode = p.Wait(waitMs);
  o.seconds = (NowMs() - actMs) / 1000.0;
  o.console = p.errors();
  o.caller = p.output();
  return o;
}

PtyProcess* StartOnPty(Scene& s, const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> argv = wrapper;
  argv.insert(argv.end(), {kDeedcr, "1", s.dir.path()});
  return new PtyProcess(argv, s.dir.path());
}

// At the title, on the pty: the act, then the end.
std::function<Outcome(Scene&)> AtTitle(std::function<void(PtyProcess&)> act) {
  return [act](Scene& s) {
    std::unique_ptr<PtyProcess> p(StartOnPty(s));
    EXPECT_TRUE(p->WaitFor("Tap a Key")) << p->errors();
    long at = NowMs();
    act(*p);
    return Finish(*p, at);
  };
}

void Signal(PtyProcess& p, int sig) { p.Signal(sig); }

// A signal the module shrugs off: the visit goes on (it still answers a
// key), and the hang-up after it ends the visit as usual.
void ShrugOff(PtyProcess& p, int sig) {
  p.Signal(sig);
  std::size_t mark = p.output().size();
  p.Drain(300);
  p.Send(" ");
  EXPECT_TRUE(p.WaitFor("SEE THE RULES", 10000) || p.output().size() > mark + 100) << "the visit went on";
  EXPECT_EQ(p.Wait(0), -1) << "still running after the signal";
  p.HangUp();
}

int32_t NumberAfter(const std::string& text, const std::string& label) {
  std::size_t at = text.rfind(label);
  if (at == std::string::npos) return -1;
  static const std::regex number("^(?:\x1b\\[[0-9;]*m)*\\$(?:\x1b\\[[0-9;]*m)*(-?[0-9]+)");
  std::smatch m;
  std::string rest = text.substr(at + label.size(), 40);
  if (!std::regex_search(rest, m, number)) return -1;
  return std::stoi(m[1]);
}

// Plays from the files as arranged until a property is offered for sale;
// the dice are the binary's own, so a day that offers none is played again
// from the same files.
std::unique_ptr<PtyProcess> ToPurchaseOffer(Scene& s, Outcome& o) {
  const DirSnapshot start = TakeSnapshot(s.dir.path());
  for (int attempt = 0; attempt < 10; ++attempt) {
    for (const auto& [name, bytes] : TakeSnapshot(s.dir.path()))
      if (!Find(start, name)) s.dir.Remove(name);
    for (const auto& [name, bytes] : start) s.dir.Write(name, bytes);
    std::unique_ptr<PtyProcess> p(StartOnPty(s));
    AutoCallerOptions buy;
    buy.buy = true;
    buy.timeoutMs = 30000;
    if (PlayUntil(*p, "buy this property", buy)) {
      o.cardMoney = NumberAfter(p->output(), "Deedcroft : ");
      o.cost = NumberAfter(p->output(), "Cost : ");
      if (o.cost > 0 && o.cardMoney >= o.cost) return p;
    }
    p->Signal(SIGKILL);
    p->Wait(5000);
  }
  ADD_FAILURE() << "no property the caller could pay was offered in ten days";
  return nullptr;
}

// Waits until `then` shows after `first` in what the caller got.
bool WaitForAfter(PtyProcess& p, const std::string& first, const std::string& then, int timeoutMs = 10000) {
  long end = NowMs() + timeoutMs;
  for (;;) {
    std::size_t at = p.output().find(first);
    if (at != std::string::npos && p.output().find(then, at + first.size()) != std::string::npos) return true;
    if (NowMs() >= end || p.Wait(0) != -1) return false;
    p.Drain(20);
  }
}

// Buys, and once the purchase is done (the closing prompt shows) acts.
std::function<Outcome(Scene&)> AfterPurchase(std::function<void(PtyProcess&)> act) {
  return [act](Scene& s) {
    Outcome card;
    std::unique_ptr<PtyProcess> p = ToPurchaseOffer(s, card);
    if (!p) return card;
    p->Send("y");
    EXPECT_TRUE(WaitForAfter(*p, "Thanks for your purchase", "Key ")) << p->output().substr(p->output().size() - 300);
    long at = NowMs();
    act(*p);
    Outcome o = Finish(*p, at);
    o.cardMoney = card.cardMoney;
    o.cost = card.cost;
    return o;
  };
}

// Another node holds PROPERTY.DAT whole (as the weekly pass does); the
// purchase waits for it, and the act comes while it waits.
std::function<Outcome(Scene&)> WhileLockWaits(std::function<void(PtyProcess&)> act) {
  return [act](Scene& s) {
    Outcome card;
    std::unique_ptr<PtyProcess> p = ToPurchaseOffer(s, card);
    if (!p) return card;
    // An open-file lock: it conflicts with the module's record locks and is
    // not dropped when this process closes other descriptors of the file.
    int fd = ::open(s.dir.File("PROPERTY.DAT").c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    p->Send("y");
    // The answer's line is where the purchase stops to wait.
    EXPECT_TRUE(WaitForAfter(*p, "buy this property", "\x1b[20;5f")) << p->output().substr(p->output().size() - 300);
    p->Drain(500);
    EXPECT_EQ(p->Wait(0), -1) << "waiting for the lock";
    EXPECT_FALSE(Has(p->output(), "Thanks for your purchase"));
    long at = NowMs();
    act(*p);
    Outcome o = Finish(*p, at, 10000);
    ::close(fd);
    o.cardMoney = card.cardMoney;
    o.cost = card.cost;
    return o;
  };
}

// The pty is the sysop's console and keyboard; the caller is on a socket
// that floods Enter without a pause while reading everything sent. Once the
// flood is on at the rules prompt (which ignores Enter), the sysop presses F10.
Outcome FloodWhileSysopKicksOff(Scene& s) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
  PtyProcess p({kDeedcr, "1", s.dir.path()}, s.dir.path(), {"DEEDCR_COM1=fd:3"}, std::vector<int>{sv[1]});
  ::close(sv[1]);
  const std::string flood(65536, '\r');
  std::string caller;
  long end = NowMs() + 20000, seenAt = -1, pressedAt = -1;
  Outcome o;
  while (NowMs() < end) {
    while (::send(sv[0], flood.data(), flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) caller.append(buf, static_cast<std::size_t>(n));
    p.Drain(1);  // the console's picture
    if (seenAt < 0 && caller.find("SEE THE RULES") != std::string::npos) seenAt = NowMs();
    if (pressedAt < 0 && seenAt >= 0 && NowMs() - seenAt >= 500) {
      p.Send("\x1b[21~");  // F10
      pressedAt = NowMs();
    }
    if (p.Wait(0) != -1) break;
  }
  EXPECT_GE(pressedAt, 0) << "the rules prompt never came: " << caller.size() << " bytes: "
                          << caller.substr(caller.size() > 300 ? caller.size() - 300 : 0) << p.errors();
  o = Finish(p, pressedAt >= 0 ? pressedAt : NowMs(), 2000);
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) caller.append(buf, static_cast<std::size_t>(n));
  EXPECT_TRUE(Has(caller, "Returning TO BBS, please stAND-by....")) << caller.substr(caller.size() > 300 ? caller.size() - 300 : 0);
  o.caller = caller;
  ::close(sv[0]);
  return o;
}

// A connected pair of sockets: local ones, or TCP over the loopback as a
// telnet BBS hands its caller over (a TCP peer's close shows only as the
// end of what there is to read, not as a hang-up of the socket).
void SocketPair(bool tcp, int sv[2]) {
  if (!tcp) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    return;
  }
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
  sv[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(sv[0], reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  sv[1] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
}

// A new caller's record waits for DCR.DAT, which another node holds whole;
// the caller is on a socket and closes it: no signal comes, the line tells.
std::function<Outcome(Scene&)> SocketClosedWhileALockWaits(bool tcp) {
  return [tcp](Scene& s) {
    int fd = ::open(s.dir.File("DCR.DAT").c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    int sv[2] = {-1, -1};
    SocketPair(tcp, sv);
    PtyProcess p({kDeedcr, "1", s.dir.path()}, s.dir.path(), {"DEEDCR_COM1=fd:3"}, std::vector<int>{sv[1]});
    ::close(sv[1]);
    long end = NowMs() + 10000;
    while (!Has(p.errors(), "adding you to our records") && NowMs() < end) p.Drain(20);
    EXPECT_TRUE(Has(p.errors(), "adding you to our records")) << p.errors();
    p.Drain(500);
    EXPECT_EQ(p.Wait(0), -1) << "waiting for the lock";
    // The caller has read all that came, as a telnet client does: a close
    // then sends no reset, only the end of the stream.
    char buf[4096];
    while (::recv(sv[0], buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    long at = NowMs();
    ::close(sv[0]);
    Outcome o = Finish(p, at, 10000);
    ::close(fd);
    return o;
  };
}

// The caller on a socket hangs up while the title waits for a key, on a
// node with no console shown (standard output to /dev/null, as lordsim door
// sets it up for a socket): no signal comes; the read that sees the end
// must end the wait at once, not at the next deadline (a minute).
Outcome SocketClosedAtAPrompt(Scene& s) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  PtyProcess p({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null", kDeedcr, "1", s.dir.path()}, s.dir.path(),
               {"DEEDCR_COM1=fd:3"}, std::vector<int>{sv[1]});
  ::close(sv[1]);
  std::string seen;
  long end = NowMs() + 10000;
  while (!Has(seen, "Tap a Key") && NowMs() < end) {
    pollfd pf{sv[0], POLLIN, 0};
    char buf[4096];
    if (::poll(&pf, 1, 50) == 1) {
      ssize_t n = ::read(sv[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
  }
  EXPECT_TRUE(Has(seen, "Tap a Key")) << p.errors();
  p.Drain(300);
  long at = NowMs();
  // What a TCP caller's close looks like here: end of file, no POLLHUP.
  ::shutdown(sv[0], SHUT_WR);
  Outcome o = Finish(p, at, 90000);
  ::close(sv[0]);
  return o;
}

// A line whose every read fails (a directory passed as its read side)
// while its write side works: for three seconds, then the BBS hangs up.
Outcome ReadsFail(Scene& s) {
  int dir = ::open(s.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  PtyProcess p({kDeedcr, "1", s.dir.path()}, s.dir.path(), {"DEEDCR_COM1=fd:3,4"}, std::vector<int>{dir, out[1]});
  ::close(dir);
  ::close(out[1]);
  EXPECT_TRUE(p.WaitFor("Tap a Key")) << p.errors();  // drawn on the console as well
  long end = NowMs() + 3000;
  char buf[65536];
  while (NowMs() < end) {
    while (::read(out[0], buf, sizeof buf) > 0) {
    }
    p.Drain(50);
  }
  long at = NowMs();
  p.Signal(SIGHUP);
  Outcome o = Finish(p, at);
  ::close(out[0]);
  std::size_t reports = 0;
  for (std::size_t i = o.console.find("LineError"); i != std::string::npos; i = o.console.find("LineError", i + 1))
    ++reports;
  EXPECT_GE(reports, 1u);
  EXPECT_LE(reports, 6u) << "at most one report a second";
  EXPECT_LT(p.cpuMicros(), 1500000) << "the door waited instead of spinning";
  return o;
}

// The caller reads the first part of the title and then nothing, the keys
// of the whole visit typed ahead: fake clock, the main sequence.
Outcome StopsReading(Scene& s) {
  ChildResult r = RunScript(s, kBuyTaxRent, [](FakePlatform& f) {
    f.hangUpWhenDry = false;
    f.lineTakesAtMost = 600;
  });
  EXPECT_FALSE(r.crashed);
  Outcome o{r.exitCode, ConsoleText(r), r.lineOutput};
  o.seconds = static_cast<double>(r.elapsedMs) / 1000.0;
  EXPECT_GE(o.seconds, 180.0) << "not before the 180 seconds";
  return o;
}

// A new caller's record does not fit under the file-size limit.
void NearTheSizeLimit(Scene& s) {
  s.dir.Write("DCR.DAT", DailyBytes("Bo Baker", "`@Bo", 20, 7, 777) + DailyBytes("Cy Cole", "`3Cy", 20, 4, 55));
}

const std::vector<std::string> kSizeLimit = {"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" \"$@\""};

const Row kRows[] = {
    {"StopsReading", false, 0, nullptr, StopsReading, 0, "Keyboard Timeout!", 200, Daily::VisitToday,
     Property::Unchanged},
    {"FloodWhileSysopPressesF10", true, 0, nullptr, FloodWhileSysopKicksOff, 0, "De-initializing Async Handler!", 3,
     Daily::VisitToday, Property::Unchanged},
    {"SigintAtAPrompt", true, 0, nullptr, AtTitle([](PtyProcess& p) { Signal(p, SIGINT); }), 0,
     "Carrier Dropped, returning TO BBS.", 5, Daily::VisitToday, Property::Unchanged},
    {"SigquitAtAPrompt", true, 0, nullptr, AtTitle([](PtyProcess& p) { Signal(p, SIGQUIT); }), 0,
     "Carrier Dropped, returning TO BBS.", 5, Daily::VisitToday, Property::Unchanged},
    {"SigxfszAtAPrompt", true, 0, nullptr, AtTitle([](PtyProcess& p) { ShrugOff(p, SIGXFSZ); }), 0,
     "Carrier Dropped, returning TO BBS.", 8, Daily::VisitToday, Property::Unchanged},
    {"SigintAfterAPurchase", true, 0, nullptr, AfterPurchase([](PtyProcess& p) { Signal(p, SIGINT); }), 0,
     "Carrier Dropped, returning TO BBS.", 5, Daily::Paid, Property::BoughtByAnn},
    {"SigquitAfterAPurchase", true, 0, nullptr, AfterPurchase([](PtyProcess& p) { Signal(p, SIGQUIT); }), 0,
     "Carrier Dropped, returning TO BBS.", 5, Daily::Paid, Property::BoughtByAnn},
    {"SigxfszAfterAPurchase", true, 0, nullptr,
     AfterPurchase([](PtyProcess& p) {
       p.Signal(SIGXFSZ);
       p.Drain(300);
       EXPECT_EQ(p.Wait(0), -1) << "still running after the signal";
       p.HangUp();
     }),
     0, "Carrier Dropped, returning TO BBS.", 8, Daily::Paid, Property::BoughtByAnn},
    {"FileSizeLimitAtANewCallersRecord", true, -1, NearTheSizeLimit,
     [](Scene& s) {
       std::unique_ptr<PtyProcess> p(StartOnPty(s, kSizeLimit));
       return Finish(*p, NowMs());
     },
     101, "Runtime error 101 at AppendDailyRecord (DCR.DAT).", 10, Daily::Unchanged, Property::Unchanged},
    {"HangUpWhileAPurchaseWaitsForALock", true, 0, nullptr, WhileLockWaits([](PtyProcess& p) { p.HangUp(); }), 0,
     "Carrier Dropped, returning TO BBS.", 5, Daily::NotPaid, Property::Unchanged},
    {"SighupWhileAPurchaseWaitsForALock", true, 0, nullptr,
     WhileLockWaits([](PtyProcess& p) { p.Signal(SIGHUP); }), 0, "Carrier Dropped, returning TO BBS.", 5,
     Daily::NotPaid, Property::Unchanged},
    {"SigtermWhileAPurchaseWaitsForALock", true, 0, nullptr,
     WhileLockWaits([](PtyProcess& p) { p.Signal(SIGTERM); }), 0, "Carrier Dropped, returning TO BBS.", 5,
     Daily::NotPaid, Property::Unchanged},
    {"SocketClosedWhileANewCallerWaitsForALock", true, -1, nullptr, SocketClosedWhileALockWaits(false), 0,
     "Carrier Dropped, returning TO BBS.", 5, Daily::Unchanged, Property::Unchanged},
    {"TcpCallerGoneWhileANewCallerWaitsForALock", true, -1, nullptr, SocketClosedWhileALockWaits(true), 0,
     "Carrier Dropped, returning TO BBS.", 5, Daily::Unchanged, Property::Unchanged},
    {"SocketClosedAtAPrompt", true, 0, nullptr, SocketClosedAtAPrompt, 0, "Carrier Dropped, returning TO BBS.", 5,
     Daily::VisitToday, Property::Unchanged},
    {"LineWhoseReadsFail", true, 0, nullptr, ReadsFail, 0, "Carrier Dropped, returning TO BBS.", 5,
     Daily::VisitToday, Property::Unchanged},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class HostileCallers : public ::testing::TestWithParam<Row> {};

TEST_P(HostileCallers, ExitPathTimeAndFiles) {
  const Row& row = GetParam();
  Scene s(row.position);
  if (row.arrange) row.arrange(s);
  const DirSnapshot before = TakeSnapshot(s.dir.path());
  Outcome o = row.run(s);
  const DirSnapshot after = TakeSnapshot(s.dir.path());

  EXPECT_EQ(o.exitCode, row.exitCode) << o.console;
  EXPECT_TRUE(Has(o.console, row.console)) << o.console;
  EXPECT_TRUE(Has(o.console, "De-initializing Async Handler!")) << "the door's exit step ran";
  EXPECT_GE(o.seconds, 0);
  EXPECT_LT(o.seconds, row.withinSeconds);
  EXPECT_EQ(CheckVisitFiles(before, after, s.Caller()), "");

  // PLAYER.DAT: Bo's record untouched; the caller's written back.
  const std::string* pb = Find(before, "PLAYER.DAT");
  const std::string* pa = Find(after, "PLAYER.DAT");
  ASSERT_TRUE(pb && pa);
  ASSERT_EQ(pa->size(), pb->size());
  EXPECT_EQ(pa->substr(kHostRecordSize), pb->substr(kHostRecordSize)) << "Bo's record";
  if (Has(row.console, "Carrier") || Has(row.console, "Timeout")) {
    HostPlayerRecord now = s.dir.Player(0);
    EXPECT_EQ(now.raw[HostField::exitFlagA], 0);
    EXPECT_EQ(now.raw[HostField::exitFlagB], 0);
  }

  // DCR.DAT
  const std::string* db = Find(before, "DCR.DAT");
  const std::string* da = Find(after, "DCR.DAT");
  ASSERT_TRUE(db && da);
  EXPECT_EQ(da->substr(0, kDailyRecordSize), db->substr(0, kDailyRecordSize)) << "Bo's record";
  if (row.daily == Daily::Unchanged) {
    EXPECT_EQ(*da, *db);
  } else {
    auto recs = DailyRecordsOf(*da);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].realName, "Ann Archer");
    EXPECT_EQ(recs[1].visitDay, row.real ? RealToday() : kToday);
    if (row.daily == Daily::Paid || row.daily == Daily::NotPaid) {
      ASSERT_GT(o.cardMoney, 0);
      ASSERT_GT(o.cost, 0);
      EXPECT_EQ(recs[1].moneyOnHand, row.daily == Daily::Paid ? o.cardMoney - o.cost : o.cardMoney);
    }
  }

  // PROPERTY.DAT
  const std::string* rb = Find(before, "PROPERTY.DAT");
  const std::string* ra = Find(after, "PROPERTY.DAT");
  ASSERT_TRUE(rb && ra);
  ASSERT_EQ(ra->size(), rb->size());
  int changed = 0;
  for (std::size_t at = 0; at + kPropertyRecordSize <= ra->size(); at += kPropertyRecordSize) {
    if (ra->compare(at, kPropertyRecordSize, *rb, at, kPropertyRecordSize) == 0) continue;
    ++changed;
    PropertyRecord r;
    DecodePropertyRecord(reinterpret_cast<const uint8_t*>(ra->data() + at), r);
    EXPECT_EQ(r.ownerAlias, s.ann.alias);
    EXPECT_EQ(r.ownerRealName, "Ann Archer");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.cost, o.cost);
  }
  EXPECT_EQ(changed, row.property == Property::BoughtByAnn ? 1 : 0);

  // The mail: only whole letters added (CheckVisitFiles), none taken away.
  const std::string* mb = Find(before, "MAIL1.DAT");
  const std::string* ma = Find(after, "MAIL1.DAT");
  ASSERT_TRUE(mb && ma);
  EXPECT_EQ(ma->compare(0, mb->size() - 1, *mb, 0, mb->size() - 1), 0) << "the letters already there stay";

  // INFO.1, written back by the exit step.
  const std::string* drop = Find(after, "INFO.1");
  ASSERT_NE(drop, nullptr);
  auto lines = Lines(*drop);
  ASSERT_EQ(lines.size(), 14u) << *drop;
  EXPECT_EQ(lines[5], s.ann.alias);
  int minutes = std::stoi(lines[4]);
  EXPECT_TRUE(minutes >= 25 && minutes <= 29) << minutes << ": the minutes of the visit were written back";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileCallers, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name) + (info.param.real ? "_real" : "_fake"); });

// A signal that ends the module unsaved (it has no handler for it) still
// gives a socket passed as fd:N back to the BBS as it was found: blocking.
TEST(HostileCallers, FatalSignalsLeaveTheLineAsFound) {
  const struct {
    int sig;
    int exitCode;
  } cases[] = {{SIGUSR1, 128 + SIGUSR1}, {SIGALRM, 128 + SIGALRM}, {SIGXFSZ, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    Scene s(0);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
    PtyProcess p({kDeedcr, "1", s.dir.path()}, s.dir.path(), {"DEEDCR_COM1=fd:3"}, std::vector<int>{sv[1]});
    std::string caller;
    long end = NowMs() + 10000;
    while (caller.find("Tap a Key") == std::string::npos && NowMs() < end) {
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(sv[0], buf, sizeof buf, 0)) > 0) caller.append(buf, static_cast<std::size_t>(n));
      p.Drain(20);
    }
    ASSERT_NE(caller.find("Tap a Key"), std::string::npos) << p.errors();
    EXPECT_NE(::fcntl(sv[1], F_GETFL) & O_NONBLOCK, 0) << "the module made it non-blocking";
    p.Signal(c.sig);
    p.Drain(300);
    ::close(sv[0]);  // the caller goes: ends a module that is still there
    EXPECT_EQ(p.Wait(10000), c.exitCode) << p.errors();
    EXPECT_EQ(::fcntl(sv[1], F_GETFL) & O_NONBLOCK, 0) << "left non-blocking for the BBS";
    ::close(sv[1]);
  }
}

// lordsim serve: one caller at the player prompt sends 2 MB of Enter and
// reads nothing; a second caller arrives meanwhile and must get its prompt;
// then the BBS is taken down with SIGTERM.
int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// Peak memory of a process, in kB.
long PeakKb(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(HostileCallers, EnterFloodAgainstServeHoldsNoOtherCallerAndNoStop) {
  const std::string sim = DEED_BUILD_DIR "/lordsim";
  LordDir dir;
  PtyProcess init({sim, "init", dir.path()}, dir.path());
  ASSERT_EQ(init.Wait(), 0) << init.errors();
  const DirSnapshot before = TakeSnapshot(dir.path());
  PtyProcess serve({sim, "serve", dir.path(), "--port", "0", "--nodes", "2"}, "/");
  ASSERT_TRUE(serve.WaitFor("nodes 1 to")) << serve.output() << serve.errors();
  const std::string& log = serve.output();
  int port = std::stoi(log.substr(log.find(" port ") + 6));

  const std::string prompt = "Q to hang up)? ";
  const std::string flood(65536, '\r');
  // The flooder waits for its prompt like any caller, then floods.
  int flooder = ConnectTo(port);
  std::string flooderGot;
  for (long until = NowMs() + 10000; flooderGot.find(prompt) == std::string::npos && NowMs() < until;) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(flooder, buf, sizeof buf, 0)) > 0) flooderGot.append(buf, static_cast<std::size_t>(n));
    serve.Drain(20);
  }
  ASSERT_NE(flooderGot.find(prompt), std::string::npos) << flooderGot;
  int honest = -1;
  std::string honestGot;
  std::size_t sent = 0;
  bool flooderCut = false;
  long start = NowMs(), prompted = -1;
  while (NowMs() - start < 20000 && prompted < 0) {
    if (sent < 2 * 1024 * 1024 && !flooderCut) {
      ssize_t n = ::send(flooder, flood.data(), flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) flooderCut = true;
    }
    if (honest < 0 && (sent >= 256 * 1024 || NowMs() - start > 1000)) honest = ConnectTo(port);
    if (honest >= 0) {
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(honest, buf, sizeof buf, 0)) > 0) honestGot.append(buf, static_cast<std::size_t>(n));
      if (honestGot.find(prompt) != std::string::npos) prompted = NowMs();
    }
    serve.Drain(5);
  }
  ASSERT_GE(prompted, 0) << "the second caller got no prompt; flood sent " << sent;
  long peak = PeakKb(serve.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 200 * 1024) << "kB: what waits for the flooding caller is bounded";

  // The flooder is hung up: its connection ends (reset or closed) once read.
  long end = NowMs() + 10000;
  bool closed = false;
  while (!closed && NowMs() < end) {
    pollfd pf{flooder, POLLIN, 0};
    ::poll(&pf, 1, 100);
    char buf[65536];
    ssize_t n = ::recv(flooder, buf, sizeof buf, MSG_DONTWAIT);
    closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    serve.Drain(1);
  }
  EXPECT_TRUE(closed) << "the flooding caller was not hung up";
  EXPECT_TRUE(Has(serve.output(), "caller reads nothing; hanging up")) << serve.output();

  long termAt = NowMs();
  serve.Signal(SIGTERM);
  EXPECT_TRUE(serve.WaitFor("stopping; hanging up every node", 3000)) << serve.output();
  EXPECT_LT(NowMs() - termAt, 3000) << "SIGTERM acted on at once";
  EXPECT_EQ(serve.Wait(10000), 0) << serve.output();
  ::close(flooder);
  if (honest >= 0) ::close(honest);
  // Nobody played: the LORD files are as lordsim made them.
  const DirSnapshot after = TakeSnapshot(dir.path());
  for (const char* name : {"PLAYER.DAT", "DCR.DAT", "PROPERTY.DAT"}) {
    const std::string* b = Find(before, name);
    const std::string* a = Find(after, name);
    EXPECT_EQ(b == nullptr, a == nullptr) << name;
    if (a && b) {
      EXPECT_EQ(*a, *b) << name;
    }
  }
}

// Started with standard input, output and error closed (as a daemon may
// start a door), the module's own descriptors must not take those numbers:
// a console line meant for standard error would be written into whatever
// file holds number 2. Here DCR.DAT is open when the new caller's record
// fails at the size limit and the run-time report follows.
TEST(HostileCallers, StartedWithoutStandardDescriptorsWritesNoConsoleLineIntoAFile) {
  Scene s(-1);
  NearTheSizeLimit(s);
  const std::string before = s.dir.Read("DCR.DAT");
  PtyProcess p({"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" \"$@\" <&- >&- 2>&-", kDeedcr, "1", s.dir.path()},
               s.dir.path(), {"DEEDCR_COM1=fd:3"}, 3);
  EXPECT_EQ(p.Wait(20000), 101) << p.output();
  EXPECT_EQ(s.dir.Read("DCR.DAT"), before);
}

}  // namespace
