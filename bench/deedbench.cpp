// make bench: what a node costs the BBS machine, measured on the real
// deedcr. One line per figure, with its goal and whether it is met.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/le.h"
#include "door/dropfile.h"
#include "door/host_player.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "tests/support/auto_caller.h"
#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"
#include "tests/support/rlogin_caller.h"

extern char** environ;

namespace {
std::string deedcr;
int failures = 0;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Report(const char* goal, const std::string& figure, const std::string& target, bool met) {
  std::printf("%-10s %-62s goal %-22s %s\n", goal, figure.c_str(), target.c_str(), met ? "met" : "NOT MET");
  std::fflush(stdout);
  if (!met) ++failures;
}

// Lines that carry figures but no goal of their own.
void Show(const char* what, const std::string& figure) {
  std::printf("%-10s %s\n", what, figure.c_str());
  std::fflush(stdout);
}

std::string Fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

int Today() {
  time_t t = ::time(nullptr);
  tm local;
  ::localtime_r(&t, &local);
  return local.tm_mday;
}

// A number from a "Name:   value" line of a /proc file; -1 when absent.
long ProcField(pid_t pid, const char* file, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

// --- Files of any size, written in large blocks.

// DCRDATE.DAT as a running board has it (counted today), so that no node
// of a burst creates it while another reads it.
void WriteDateFile(const LordDir& dir) {
  uint8_t b[3];
  PutI16(b, static_cast<int16_t>(Today()));
  b[2] = 1;
  dir.Write("DCRDATE.DAT", std::string(reinterpret_cast<const char*>(b), 3));
}

constexpr const char* kReturning = "Rhea Return";  // last record of DCR.DAT
constexpr const char* kOwner = "Owen Owner";       // last record of PLAYER.DAT

TestPlayer Player(const std::string& first, const std::string& last) {
  TestPlayer p;
  p.firstName = first;
  p.lastName = last;
  p.alias = "`!" + first;
  p.hitPoints = 30000;  // the dungeon never ends the visit early
  return p;
}

class BlockWriter {
 public:
  explicit BlockWriter(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
  ~BlockWriter() {
    Flush();
    if (fd_ >= 0) ::close(fd_);
  }
  void Add(const uint8_t* bytes, std::size_t n) {
    buffer_.append(reinterpret_cast<const char*>(bytes), n);
    if (buffer_.size() >= (4u << 20)) Flush();
  }

 private:
  int fd_;
  std::string buffer_;
  void Flush() {
    if (fd_ >= 0 && !buffer_.empty() && ::write(fd_, buffer_.data(), buffer_.size()) < 0) std::perror("write");
    buffer_.clear();
  }
};

// The returning caller's record as it stands before each visit.
std::string ReturningRecord() {
  DailyRecord d;
  d.realName = kReturning;
  d.alias = "`!Rhea";
  d.visitDay = static_cast<int16_t>(Today() == 1 ? 2 : 1);
  d.position = 4;
  d.moneyOnHand = 10000;
  d.propertyStatus = 5;
  uint8_t rec[kDailyRecordSize];
  EncodeDailyRecord(d, rec);
  return std::string(reinterpret_cast<const char*>(rec), kDailyRecordSize);
}

// DCR.DAT: `count` records, the returning caller's last. PLAYER.DAT: `count`
// records (at least two), the caller's first (the drop file's record number
// has 16 bits) and the owner's last.
void WriteBigFiles(const LordDir& dir, uint32_t count) {
  {
    BlockWriter w(dir.File("DCR.DAT"));
    DailyRecord d;
    d.alias = "someone";
    d.visitDay = 1;
    d.position = 5;
    d.moneyOnHand = 10000;
    d.propertyStatus = 5;
    uint8_t rec[kDailyRecordSize];
    for (uint32_t i = 0; i + 1 < count; ++i) {
      d.realName = "Caller " + std::to_string(i);
      EncodeDailyRecord(d, rec);
      w.Add(rec, kDailyRecordSize);
    }
    std::string last = ReturningRecord();
    w.Add(reinterpret_cast<const uint8_t*>(last.data()), last.size());
  }
  BlockWriter w(dir.File("PLAYER.DAT"));
  const uint32_t players = std::max<uint32_t>(count, 2);
  HostPlayerRecord caller = MakePlayerRecord(Player("Rhea", "Return"), 1);
  w.Add(caller.raw, kHostRecordSize);
  HostPlayerRecord r = MakePlayerRecord(Player("Player", "0"), 0);
  for (uint32_t i = 1; i + 1 < players; ++i) {
    PutPString(r.raw + HostField::userName, HostField::userNameRoom, "Player " + std::to_string(i));
    w.Add(r.raw, kHostRecordSize);
  }
  HostPlayerRecord owner = MakePlayerRecord(Player("Owen", "Owner"), 2);
  w.Add(owner.raw, kHostRecordSize);
}

// PROPERTY.DAT as shipped, every property free or every one Owen's.
void WriteProperties(const LordDir& dir, bool owned) {
  dir.InstallShippedData();
  std::string bytes = dir.Read("PROPERTY.DAT");
  for (std::size_t at = 0; at + kPropertyRecordSize <= bytes.size(); at += kPropertyRecordSize) {
    auto* b = reinterpret_cast<uint8_t*>(bytes.data() + at);
    PropertyRecord p;
    DecodePropertyRecord(b, p);
    p.ownerRealName = owned ? kOwner : "No-one";
    p.ownerAlias = owned ? "`@Owen" : "No-one";
    p.status = owned ? kPropertyOwned : kPropertyForSale;
    EncodePropertyRecord(p, b);
  }
  dir.Write("PROPERTY.DAT", bytes);
}

// Puts DCR.DAT back as it was made: the returning caller's record unvisited,
// a new caller's record taken off the end.
void ResetDailyFile(const LordDir& dir, uint32_t count) {
  int fd = ::open(dir.File("DCR.DAT").c_str(), O_WRONLY);
  if (fd < 0) return;
  std::string last = ReturningRecord();
  const off_t at = static_cast<off_t>(count - 1) * static_cast<off_t>(kDailyRecordSize);
  if (::pwrite(fd, last.data(), last.size(), at) < 0 || ::ftruncate(fd, at + static_cast<off_t>(kDailyRecordSize)))
    std::perror("reset DCR.DAT");
  ::close(fd);
}

// CPU (user + system) of one program run to its end, in ms.
double RunCpuMs(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  double ms = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int st;
    struct rusage ru {};
    if (::wait4(pid, &st, 0, &ru) == pid)
      ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  }
  posix_spawn_file_actions_destroy(&fa);
  return ms;
}

// --- Whole visits against cat of the same files.

enum class Visit { Returning, New, Rent };
const char* VisitName(Visit v) { return v == Visit::Returning ? "returning" : v == Visit::New ? "new" : "rent"; }

// The least CPU of `runs` whole visits of this kind (a rent visit counts only
// when rent was paid); -1 when no visit ran to its end.
double VisitCpuMs(const LordDir& dir, uint32_t count, Visit kind, int runs) {
  const TestPlayer caller = kind == Visit::New ? Player("Nora", "New") : Player("Rhea", "Return");
  WriteProperties(dir, kind == Visit::Rent);
  double best = -1;
  for (int tries = 0; runs > 0 && tries < runs * 4; ++tries) {
    ResetDailyFile(dir, count);
    dir.WriteDropFile("1", 0, caller, 60, 1);
    PtyProcess p({deedcr, "1", dir.path()}, dir.path());
    AutoCallerResult r = PlayWholeVisit(p);
    if (r.timedOut || r.exitCode != 0) continue;
    if (kind == Visit::Rent && p.output().find("RENT") == std::string::npos) continue;
    const double ms = p.cpuMicros() / 1000.0;
    if (best < 0 || ms < best) best = ms;
    --runs;
  }
  ResetDailyFile(dir, count);
  return best;
}

void Visits() {
  const Visit kinds[] = {Visit::Returning, Visit::New, Visit::Rent};
  std::map<Visit, double> base;
  {
    LordDir dir;
    dir.WriteMonsters();
    WriteDateFile(dir);
    WriteBigFiles(dir, 1);
    for (Visit v : kinds) base[v] = VisitCpuMs(dir, 1, v, 5);
  }
  Report("visit", Fmt("CPU of whole visits on 1-record files: returning %.1f ms", base[Visit::Returning]) +
                      Fmt(", new %.1f", base[Visit::New]) + Fmt(", rent %.1f", base[Visit::Rent]),
         "< 50 ms each", base[Visit::Returning] >= 0 && base[Visit::New] >= 0 && base[Visit::Rent] >= 0 &&
                             std::max({base[Visit::Returning], base[Visit::New], base[Visit::Rent]}) < 50);
  std::map<Visit, std::map<uint32_t, double>> above;  // ms of CPU above the 1-record visit
  for (uint32_t count : {10000u, 100000u, 1000000u}) {
    LordDir dir;
    dir.WriteMonsters();
    WriteDateFile(dir);
    double t0 = Seconds();
    WriteBigFiles(dir, count);
    double made = Seconds() - t0;
    double cat = 1e9;
    for (int i = 0; i < 5; ++i) {
      double ms = RunCpuMs({"cat", dir.File("DCR.DAT"), dir.File("PLAYER.DAT")});
      if (ms >= 0) cat = std::min(cat, ms);
    }
    Show("files", std::to_string(count) + " records: DCR.DAT and PLAYER.DAT written in " + Fmt("%.2f s", made) +
                      Fmt(", cat of both %.1f ms CPU", cat));
    for (Visit v : kinds) {
      double ms = VisitCpuMs(dir, count, v, 3);
      double extra = ms < 0 || base[v] < 0 ? -1 : std::max(0.0, ms - base[v]);
      above[v][count] = extra;
      double ratio = cat > 0 ? extra / cat : 0;
      std::string figure = std::string(VisitName(v)) + " " + std::to_string(count) + Fmt(": +%.1f ms CPU", extra) +
                           Fmt(" vs cat %.1f ms", cat) + Fmt(" = %.2fx", ratio);
      if (extra < 0) figure = std::string(VisitName(v)) + " " + std::to_string(count) + ": no visit ran to its end";
      if (count == 1000000u) Report("visit", figure, "<= 1.5x cat", extra >= 0 && ratio <= 1.5);
      else Show("visit", figure);
    }
  }
  // Ten times the records may cost at most ten times the CPU (with a quarter
  // for noise): nothing in a visit grows faster than the files.
  for (Visit v : kinds) {
    double a = above[v][100000u], b = above[v][1000000u];
    double growth = a > 0 ? b / a : 0;
    Report("growth", std::string(VisitName(v)) + Fmt(": CPU above 1 record at 1,000,000 = %.1fx", growth) +
                         " that at 100,000",
           "<= 12.5x (files 10x)", a > 0 && b >= 0 && growth <= 12.5);
  }
}

// --- 32 callers at once: the exclusive lock on DCR.DAT, timed inside each
// node by the lock_clock preload (one "wait hold" line in ns per lock).

void ReadLockLog(const std::string& path, std::vector<double>& waits, std::vector<double>& holds) {
  std::ifstream f(path);
  long long wait = 0, hold = 0;
  while (f >> wait >> hold) {
    waits.push_back(wait / 1e6);
    holds.push_back(hold / 1e6);
  }
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// One burst of 32 callers at once on a fresh 100,000-record DCR.DAT: half
// are its last records, half are new. Returns the longest hold and the p99
// wait of the burst's locks (ms), or false when a caller did not register.
bool LockBurst(double& hold, double& p99, std::string& seen) {
  constexpr uint32_t kRecords = 100000;
  constexpr int kCallers = 32;
  LordDir dir;
  dir.InstallShippedData();
  dir.WriteMonsters();
  WriteDateFile(dir);
  std::vector<TestPlayer> players;
  for (int i = 0; i < kCallers; ++i) players.push_back(Player(i % 2 ? "New" : "Old", std::to_string(i)));
  dir.WritePlayers(players);
  {
    BlockWriter w(dir.File("DCR.DAT"));
    DailyRecord d;
    d.alias = "someone";
    d.visitDay = static_cast<int16_t>(Today() == 1 ? 2 : 1);
    d.position = 5;
    d.moneyOnHand = 10000;
    d.propertyStatus = 5;
    uint8_t rec[kDailyRecordSize];
    for (uint32_t i = 0; i < kRecords; ++i) {
      uint32_t old = kRecords - 1 - i;  // the last records hold "Old 0", "Old 2", ...
      d.realName = old < kCallers && old % 2 == 0 ? "Old " + std::to_string(old) : "Caller " + std::to_string(i);
      EncodeDailyRecord(d, rec);
      w.Add(rec, kDailyRecordSize);
    }
  }
  for (int i = 0; i < kCallers; ++i) dir.WriteDropFile(std::to_string(i + 1), i, players[i], 60, 1);
  const std::string preload = deedcr.substr(0, deedcr.rfind('/') + 1) + "liblock_clock.so";
  const std::string log = dir.File("locks.txt");
  std::vector<std::unique_ptr<PtyProcess>> nodes;
  for (int i = 0; i < kCallers; ++i)
    nodes.push_back(std::make_unique<PtyProcess>(
        std::vector<std::string>{deedcr, std::to_string(i + 1), dir.path()}, dir.path(),
        std::vector<std::string>{"LD_PRELOAD=" + preload, "LOCK_CLOCK_LOG=" + log}));
  int registered = 0;
  for (auto& p : nodes) {
    if (p->WaitFor("< Tap a Key >", 30000)) {
      ++registered;
    } else if (std::getenv("BENCH_VERBOSE")) {
      std::string out = p->output();
      std::printf("node did not register (exit %d); stderr: %s\noutput tail: %s\n", p->Wait(100), p->errors().c_str(),
                  out.substr(out.size() > 300 ? out.size() - 300 : 0).c_str());
    }
  }
  for (auto& p : nodes) p->HangUp();
  for (auto& p : nodes) p->Wait();
  std::vector<double> waits, holds;
  ReadLockLog(log, waits, holds);
  const uint64_t records = dir.Read("DCR.DAT").size() / kDailyRecordSize;
  seen = std::to_string(registered) + " callers registered, " + std::to_string(holds.size()) +
         " locked adds, DCR.DAT " + std::to_string(records) + " records";
  hold = holds.empty() ? -1 : *std::max_element(holds.begin(), holds.end());
  p99 = Percentile(waits, 0.99);
  return registered == kCallers && holds.size() == kCallers / 2 && records == kRecords + kCallers / 2;
}

// Bursts on a machine that runs other work too: a node preempted while it
// waits shows as a long wait in one burst, so the figures are those of the
// median burst, with the worst beside them.
void Locks() {
  constexpr int kBursts = 7;
  std::vector<double> holds, waits;
  bool whole = true;
  std::string seen;
  for (int i = 0; i < kBursts; ++i) {
    double hold = -1, p99 = -1;
    const bool ok = LockBurst(hold, p99, seen);
    if (!ok || std::getenv("BENCH_VERBOSE"))
      Show("burst", seen + Fmt(": longest hold %.3f ms", hold) + Fmt(", p99 wait %.3f ms", p99));
    whole = whole && ok;
    holds.push_back(hold);
    waits.push_back(p99);
  }
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  Show("lock", std::to_string(kBursts) + " bursts of 32 callers; the last: " + seen + Fmt("; load average %.1f", load));
  const double hold = Percentile(holds, 0.5), wait = Percentile(waits, 0.5);
  Report("lock hold", Fmt("longest hold of the exclusive lock %.3f ms", hold) +
                          Fmt(" (worst burst %.3f)", Percentile(holds, 1.0)),
         "< 2 ms", whole && hold >= 0 && hold < 2.0);
  Report("lock wait", Fmt("p99 wait for it %.3f ms", wait) + Fmt(" (worst burst %.3f)", Percentile(waits, 1.0)),
         "< 5 ms", whole && wait >= 0 && wait < 5.0);
}

// --- Waiting nodes: wake-ups and memory.

void MakeLordDir(const LordDir& dir, int callers) {
  std::vector<TestPlayer> players;
  for (int i = 0; i < callers; ++i) players.push_back(Player("Node", std::to_string(i)));
  dir.WritePlayers(players);
  dir.InstallShippedData();
  dir.WriteMonsters();
  WriteDateFile(dir);
  for (int i = 0; i < callers; ++i) dir.WriteDropFile(std::to_string(i + 1), i, players[i], 60, 1);
}

// A headless node (the caller on its only terminal) at the throw prompt:
// every context switch is a wake-up.
void Idle() {
  LordDir dir;
  MakeLordDir(dir, 1);
  PtyProcess p({deedcr, "1", dir.path()}, dir.path());
  if (!PlayUntil(p, "Throw the Dice")) {
    Report("idle", "did not reach the throw prompt", "<= 0.1 per s", false);
    return;
  }
  p.Drain(500);
  auto switches = [&] {
    return ProcField(p.pid(), "status", "voluntary_ctxt_switches") +
           ProcField(p.pid(), "status", "nonvoluntary_ctxt_switches");
  };
  long before = switches();
  double t0 = Seconds();
  p.Drain(20000);
  long woke = switches() - before;
  double perSecond = woke / (Seconds() - t0);
  Report("idle", Fmt("%.2f wake-ups per second at the throw prompt", perSecond) + " (" + std::to_string(woke) +
                     " in 20 s)",
         "<= 0.1 per s", before >= 0 && perSecond <= 0.1);
}

// 64 nodes at the throw prompt at once: proportional set size of each.
void Memory() {
  constexpr int kNodes = 64;
  LordDir dir;
  MakeLordDir(dir, kNodes);
  std::vector<std::unique_ptr<PtyProcess>> nodes;
  for (int i = 0; i < kNodes; ++i)
    nodes.push_back(std::make_unique<PtyProcess>(std::vector<std::string>{deedcr, std::to_string(i + 1), dir.path()},
                                                 dir.path()));
  std::vector<int> waiting(kNodes, 0);
  {
    std::vector<std::thread> drivers;
    for (int i = 0; i < kNodes; ++i)
      drivers.emplace_back([&, i] { waiting[i] = PlayUntil(*nodes[i], "Throw the Dice") ? 1 : 0; });
    for (auto& d : drivers) d.join();
  }
  std::vector<double> pss;
  for (int i = 0; i < kNodes; ++i) {
    long kb = ProcField(nodes[i]->pid(), "smaps_rollup", "Pss");
    if (waiting[i] && kb >= 0) pss.push_back(static_cast<double>(kb));
  }
  for (auto& p : nodes) p->HangUp();
  for (auto& p : nodes) p->Wait();
  double sum = 0;
  for (double k : pss) sum += k;
  Show("memory", std::to_string(pss.size()) + " of " + std::to_string(kNodes) + " nodes at the throw prompt: PSS " +
                     Fmt("%.0f KB per node on average", pss.empty() ? 0 : sum / pss.size()) +
                     Fmt(", %.0f KB at most", pss.empty() ? 0 : *std::max_element(pss.begin(), pss.end())) +
                     Fmt(", %.1f MB for all", sum / 1024));
}

// --- The caller's line.

// Writes to the caller's line over one whole visit, counted with strace.
void Writes() {
  LordDir dir;
  MakeLordDir(dir, 1);
  std::string trace = dir.File("trace.txt");
  PtyProcess p({"/usr/bin/strace", "-qq", "-e", "trace=read,write", "-e", "signal=none", "-o", trace, deedcr, "1",
                dir.path()},
               dir.path());
  AutoCallerResult r = PlayWholeVisit(p);
  if (r.timedOut || r.exitCode != 0) {
    Report("writes", "the visit did not end (strace missing?)", ">= 512 bytes per write", false);
    return;
  }
  std::ifstream f(trace);
  std::string line;
  long writes = 0, bytes = 0, screenWrites = 0, worstScreen = 0;
  while (std::getline(f, line)) {
    if (line.rfind("write(1,", 0) == 0) {
      std::size_t eq = line.rfind("= ");
      long n = eq == std::string::npos ? 0 : std::atol(line.c_str() + eq + 2);
      if (n > 0) {
        ++writes;
        bytes += n;
        ++screenWrites;
      }
    } else if (line.rfind("read(0,", 0) == 0) {
      std::size_t eq = line.rfind("= ");
      if (eq != std::string::npos && std::atol(line.c_str() + eq + 2) > 0) {
        if (screenWrites > worstScreen) worstScreen = screenWrites;
        screenWrites = 0;
      }
    }
  }
  if (screenWrites > worstScreen) worstScreen = screenWrites;
  double avg = writes ? static_cast<double>(bytes) / writes : 0;
  Report("writes", Fmt("%.0f bytes per write", avg) + " (" + std::to_string(writes) + " writes)", ">= 512",
         avg >= 512);
  Report("screens", std::to_string(worstScreen) + " writes for the largest screen", "<= 4", worstScreen <= 4);
}

void Startup() {
  LordDir dir;
  MakeLordDir(dir, 1);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    dir.Remove("DCR.DAT");
    double t0 = Seconds();
    PtyProcess p({deedcr, "1", dir.path()}, dir.path());
    while (p.output().empty() && Seconds() - t0 < 5) p.Drain(1);
    double t = Seconds() - t0;
    if (t < best) best = t;
    p.HangUp();
    p.Wait();
  }
  Report("start-up", Fmt("%.1f ms to the first byte of the panel", best * 1000), "<= 20 ms", best <= 0.020);
}
}  // namespace

// lordsim serve as a door server: N rlogin callers at once, each typing a
// key every 100 ms at its own phase (a fast typist), each key echoed by the
// node's module. The module is `cat` on the node's pty, so that the figure
// is what the front (socket, pty, poll loop) costs; the game's own time per
// key is in the visit figures above. The largest N tried whose p99 stays
// under 10 ms is the figure.
struct EchoRun {
  int callers = 0;
  bool ok = false;
  double p50 = 0, p99 = 0, worst = 0;
  std::size_t keys = 0;
  std::string why;  // when not ok
};

EchoRun EchoRound(int callers, const std::string& sim, const std::string& list) {
  EchoRun run;
  run.callers = callers;
  LordDir dir, module;
  module.Write("ECHO.SH", "#!/bin/sh\nexec cat\n");
  ::chmod(module.File("ECHO.SH").c_str(), 0755);
  PtyProcess init({sim, "init", dir.path()}, dir.path());
  if (init.Wait() != 0) return run;
  PtyProcess serve({sim, "serve", dir.path(), "--port", "0", "--nodes", std::to_string(callers), "--rlogin-port", "0",
                    "--bbs-list", list, "--deedcr", module.File("ECHO.SH")},
                   "/");
  if (!serve.WaitFor("nodes 1 to")) return run;
  const std::string& log = serve.output();
  std::size_t at = log.find(" port ", log.find("rlogin on "));
  int port = std::stoi(log.substr(at + 6));
  std::vector<std::unique_ptr<RloginCaller>> line;
  for (int i = 0; i < callers; ++i) {
    line.push_back(std::make_unique<RloginCaller>(
        port, RloginCaller::Handshake("bench-pass", "[bn]caller" + std::to_string(i), "ansi-bbs")));
    serve.Drain(1);  // its log must not fill the pty and stop it
    if (!line.back()->WaitFor(std::string(1, '\0'), 10000)) {
      run.why = "caller " + std::to_string(i) + " was not let in: " + serve.output().substr(serve.output().size() > 300 ? serve.output().size() - 300 : 0);
      return run;
    }
  }
  // Every node's module up: one key echoed on each before the clock runs.
  for (auto& c : line) {
    std::size_t mark = c->output().size();
    c->Send("w");
    serve.Drain(1);
    if (!c->WaitFor("w", 10000, mark)) {
      run.why = "a module did not echo its first key";
      return run;
    }
  }
  constexpr long long kPeriodUs = 100000, kRunUs = 3000000, kLostUs = 1000000;
  std::vector<long long> sentAt(callers, 0), nextAt(callers);
  std::vector<std::size_t> seen(callers);
  std::vector<double> ms;
  long long start = MonotonicMicros();
  for (int i = 0; i < callers; ++i) {
    nextAt[i] = start + kPeriodUs * i / callers;
    seen[i] = line[i]->output().size();
  }
  bool lost = false;
  long long drainedAt = start;
  while (MonotonicMicros() - start < kRunUs && !lost) {
    long long now = MonotonicMicros();
    for (int i = 0; i < callers; ++i) {
      if (sentAt[i] == 0 && now >= nextAt[i]) {
        line[i]->Send("k");
        sentAt[i] = MonotonicMicros();
      }
      if (sentAt[i] != 0 && now - sentAt[i] > kLostUs) lost = true;
    }
    std::vector<pollfd> fds;
    for (auto& c : line) fds.push_back({c->fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 1);
    if (MonotonicMicros() - drainedAt > 100000) {
      serve.Drain(1);
      drainedAt = MonotonicMicros();
    }
    for (int i = 0; i < callers; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      line[i]->Drain(0);
      if (sentAt[i] != 0 && line[i]->output().size() > seen[i]) {
        ms.push_back((MonotonicMicros() - sentAt[i]) / 1000.0);
        seen[i] = line[i]->output().size();
        nextAt[i] = sentAt[i] + kPeriodUs;
        sentAt[i] = 0;
      }
    }
  }
  serve.Signal(SIGTERM);
  serve.Wait(20000);
  if (lost || ms.empty()) {
    run.why = "a key went unanswered for a second";
    return run;
  }
  run.ok = true;
  run.keys = ms.size();
  run.p50 = Percentile(ms, 0.5);
  run.p99 = Percentile(ms, 0.99);
  run.worst = *std::max_element(ms.begin(), ms.end());
  return run;
}

void Rlogin() {
  const std::string sim = std::string(DEED_BUILD_DIR) + "/lordsim";
  LordDir lists;
  lists.Write("BBS.LIST", "bn bench-pass 127.0.0.1\n");
  int held = 0;
  constexpr int kMostNodes = 255;  // lordsim serve --nodes takes no more
  for (int callers : {16, 48, 96, 160, kMostNodes}) {
    EchoRun r = EchoRound(callers, sim, lists.File("BBS.LIST"));
    if (!r.ok) {
      Show("rlogin", std::to_string(callers) + " callers: " + r.why);
      break;
    }
    Show("rlogin", std::to_string(callers) + " callers, " + std::to_string(r.keys) + " keys: key-to-echo p50 " +
                       Fmt("%.2f ms", r.p50) + ", p99 " + Fmt("%.2f ms", r.p99) + ", worst " + Fmt("%.2f ms", r.worst));
    if (r.p99 >= 10) break;
    held = callers;
  }
  Report("rlogin",
         std::to_string(held) + " rlogin callers at once with key-to-echo p99 under 10 ms" +
             (held == kMostNodes ? " (serve's most nodes)" : ""),
         ">= 48 callers", held >= 48);
}

int main(int argc, char** argv) {
  deedcr = argc > 1 ? argv[1] : std::string(DEED_BUILD_DIR) + "/deedcr";
  // A second argument runs only the named part.
  const std::string only = argc > 2 ? argv[2] : "";
  const struct {
    const char* name;
    void (*run)();
  } parts[] = {{"idle", Idle},   {"memory", Memory},   {"locks", Locks},
               {"visits", Visits}, {"writes", Writes}, {"startup", Startup}, {"rlogin", Rlogin}};
  for (const auto& part : parts)
    if (only.empty() || only == part.name) part.run();
  return failures == 0 ? 0 : 1;
}
