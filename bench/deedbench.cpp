// make bench: what a node costs the BBS machine, measured on the real
// deedcr. One line per figure, with its goal and whether it is met; a goal's
// figure is the median of at least five runs (or nodes), with the least and
// the most beside it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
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
#include <filesystem>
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
#include "platform/dosfile.h"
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

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// The median of the runs and their spread: "median 1.23 (0.98-1.40, 5 runs)".
struct Spread {
  double median = -1, least = -1, most = -1;
  std::size_t runs = 0;
};
Spread SpreadOf(const std::vector<double>& v) {
  Spread s;
  if (v.empty()) return s;
  s.median = Percentile(v, 0.5);
  s.least = *std::min_element(v.begin(), v.end());
  s.most = *std::max_element(v.begin(), v.end());
  s.runs = v.size();
  return s;
}
std::string Shown(const char* f, const Spread& s, const char* runs = "runs") {
  return Fmt(f, s.median) + " (" + Fmt(f, s.least) + "-" + Fmt(f, s.most) + ", " + std::to_string(s.runs) + " " +
         runs + ")";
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

// A DCR.DAT record of a caller who has not visited today.
DailyRecord Unvisited(const std::string& realName, const std::string& alias, int16_t position) {
  DailyRecord d;
  d.realName = realName;
  d.alias = alias;
  d.visitDay = static_cast<int16_t>(Today() == 1 ? 2 : 1);
  d.position = position;
  d.moneyOnHand = 10000;
  d.propertyStatus = 5;
  return d;
}

// The returning caller's record as it stands before each visit.
std::string ReturningRecord() {
  DailyRecord d = Unvisited(kReturning, "`!Rhea", 4);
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

// DCR.DAT of `records` unvisited records (at least as many as `named`
// names): the last ones are the callers named, the last of all named[0].
// Its number of records:
uint32_t CallersLastTotal(uint32_t records, const std::vector<std::string>& named) {
  return std::max<uint32_t>(records, static_cast<uint32_t>(named.size()));
}

// Record `i` of that file; `d` is the unvisited record the names go into.
void EncodeCallerLast(DailyRecord& d, uint32_t total, uint32_t i, const std::vector<std::string>& named,
                      uint8_t* rec) {
  const uint32_t fromEnd = total - 1 - i;
  d.realName = fromEnd < named.size() && !named[fromEnd].empty() ? named[fromEnd] : "Caller " + std::to_string(i);
  EncodeDailyRecord(d, rec);
}

void WriteCallersLast(const LordDir& dir, uint32_t records, const std::vector<std::string>& named) {
  BlockWriter w(dir.File("DCR.DAT"));
  DailyRecord d = Unvisited("", "someone", 5);
  uint8_t rec[kDailyRecordSize];
  const uint32_t total = CallersLastTotal(records, named);
  for (uint32_t i = 0; i < total; ++i) {
    EncodeCallerLast(d, total, i, named, rec);
    w.Add(rec, kDailyRecordSize);
  }
}

// Puts that DCR.DAT back as it was written after its callers visited: what
// they added behind it taken off, their own records rewritten unvisited.
// Far quicker than writing it again on 10,000,000 records.
bool PutBackCallersLast(const LordDir& dir, uint32_t records, const std::vector<std::string>& named) {
  const uint32_t total = CallersLastTotal(records, named);
  const uint32_t from = total - static_cast<uint32_t>(named.size());
  DailyRecord d = Unvisited("", "someone", 5);
  std::string tail(static_cast<std::size_t>(total - from) * kDailyRecordSize, '\0');
  for (uint32_t i = from; i < total; ++i)
    EncodeCallerLast(d, total, i, named, reinterpret_cast<uint8_t*>(tail.data()) + (i - from) * kDailyRecordSize);
  const int fd = ::open(dir.File("DCR.DAT").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok =
      ::ftruncate(fd, static_cast<off_t>(total) * static_cast<off_t>(kDailyRecordSize)) == 0 &&
      ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(from) * static_cast<off_t>(kDailyRecordSize)) ==
          static_cast<ssize_t>(tail.size());
  ::close(fd);
  return ok;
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

// One whole visit run to its end: its CPU, and how many rents it paid (each
// rent reads PLAYER.DAT from its start to the owner's record, the last).
struct VisitRun {
  double ms = 0;
  int rents = 0;
};

// The rent screens in a visit's output (the scripted caller answers N, so
// every rent takes the quick path).
int RentsPaid(const std::string& output) {
  int n = 0;
  for (std::size_t at = output.find("PAYING YOUR RENT"); at != std::string::npos;
       at = output.find("PAYING YOUR RENT", at + 1))
    ++n;
  return n;
}

// `runs` whole visits of this kind (a rent visit counts only when rent was
// paid); fewer when visits did not run to their end.
std::vector<VisitRun> VisitRuns(const LordDir& dir, uint32_t count, Visit kind, int runs) {
  const TestPlayer caller = kind == Visit::New ? Player("Nora", "New") : Player("Rhea", "Return");
  WriteProperties(dir, kind == Visit::Rent);
  std::vector<VisitRun> done;
  for (int tries = 0; static_cast<int>(done.size()) < runs && tries < runs * 4; ++tries) {
    ResetDailyFile(dir, count);
    dir.WriteDropFile("1", 0, caller, 60, 1);
    PtyProcess p({deedcr, "1", dir.path()}, dir.path());
    AutoCallerResult r = PlayWholeVisit(p);
    if (r.timedOut || r.exitCode != 0) continue;
    const int rents = RentsPaid(p.output());
    if (kind == Visit::Rent && rents == 0) continue;
    done.push_back({p.cpuMicros() / 1000.0, rents});
  }
  ResetDailyFile(dir, count);
  return done;
}

std::vector<double> CpuOf(const std::vector<VisitRun>& runs) {
  std::vector<double> ms;
  for (const VisitRun& r : runs) ms.push_back(r.ms);
  return ms;
}

constexpr int kRuns = 5;

void Visits() {
  const Visit kinds[] = {Visit::Returning, Visit::New, Visit::Rent};
  // The 1-record files stay: every visit on large files is paired with one on
  // them run just before it, so that the cost above it is taken from two
  // visits that saw the machine alike.
  LordDir small;
  small.WriteMonsters();
  WriteDateFile(small);
  WriteBigFiles(small, 1);
  {
    const LordDir& dir = small;
    std::string figure = "CPU of whole visits on 1-record files:";
    bool met = true;
    for (Visit v : kinds) {
      Spread s = SpreadOf(CpuOf(VisitRuns(dir, 1, v, kRuns)));
      figure += std::string(" ") + VisitName(v) + " " + Fmt("%.1f ms", s.median) + Fmt(" (%.1f-", s.least) +
                Fmt("%.1f)", s.most);
      met = met && s.runs == kRuns && s.median < 50;
    }
    Report("visit", figure + ", medians of " + std::to_string(kRuns), "< 50 ms each", met);
  }
  // The cost above the 1-record visit, against cat reading what the visit
  // must read: returning and new visits read DCR.DAT and the caller's one
  // PLAYER.DAT record (against cat of DCR.DAT); a rent visit reads DCR.DAT
  // once and PLAYER.DAT once for each rent it pays, however many the throws
  // gave (against cat of DCR.DAT and PLAYER.DAT that many times).
  std::map<Visit, std::map<uint32_t, double>> above;
  const uint32_t sizes[] = {10000u, 100000u, 1000000u, 10000000u};
  const char* only = std::getenv("BENCH_RECORDS");  // one size alone, for a quick look
  for (uint32_t count : sizes) {
    if (only && std::strtoul(only, nullptr, 10) != count) continue;
    LordDir dir;
    dir.WriteMonsters();
    WriteDateFile(dir);
    double t0 = Seconds();
    WriteBigFiles(dir, count);
    double made = Seconds() - t0;
    // cat of DCR.DAT and PLAYER.DAT `playerReads` times, `times` runs.
    auto catOf = [&](int playerReads, int times) {
      std::vector<std::string> args = {"cat", dir.File("DCR.DAT")};
      for (int i = 0; i < playerReads; ++i) args.push_back(dir.File("PLAYER.DAT"));
      std::vector<double> ms;
      for (int i = 0; i < times; ++i)
        if (double m = RunCpuMs(args); m >= 0) ms.push_back(m);
      return SpreadOf(ms);
    };
    const double dcrBytes = static_cast<double>(std::filesystem::file_size(dir.File("DCR.DAT")));
    const double playerBytes = static_cast<double>(std::filesystem::file_size(dir.File("PLAYER.DAT")));
    Show("files", std::to_string(count) + " records: DCR.DAT and PLAYER.DAT written in " + Fmt("%.1f s", made) +
                      ", cat of both " + Shown("%.1f", catOf(1, kRuns)) + " ms CPU");
    for (Visit v : kinds) {
      // Each visit is followed by cat of what it had to read (the median of
      // three), so that both see the machine as it was at that moment.
      std::vector<VisitRun> runs;
      std::vector<double> ratios, aboveOneRent, overs;
      int fewest = 0, most = 0;
      for (int i = 0; i < kRuns; ++i) {
        const std::vector<VisitRun> pair = VisitRuns(small, 1, v, 1);
        const std::vector<VisitRun> one = VisitRuns(dir, count, v, 1);
        if (one.empty() || pair.empty()) continue;
        const VisitRun& r = one.front();
        runs.push_back(r);
        const int playerReads = v == Visit::Rent ? r.rents : 0;
        const double against = catOf(playerReads, 3).median;
        const double over = std::max(0.0, r.ms - pair.front().ms);
        overs.push_back(over);
        ratios.push_back(against > 0 ? over / against : 0);
        // For the growth figures a rent visit is scaled to one rent by the
        // bytes it must read, so that sizes whose throws gave other rents
        // compare alike.
        aboveOneRent.push_back(v == Visit::Rent ? over * (dcrBytes + playerBytes) / (dcrBytes + playerReads * playerBytes)
                                                : over);
        fewest = fewest ? std::min(fewest, r.rents) : r.rents;
        most = std::max(most, r.rents);
      }
      const Spread ratio = SpreadOf(ratios);
      const std::size_t ran = runs.size();
      above[v][count] = ran ? SpreadOf(aboveOneRent).median : -1;
      const std::string name = std::string(VisitName(v)) + " " + std::to_string(count) + ": ";
      std::string figure = name + "CPU above 1 record = " + Shown("%.2f", ratio) + "x cat of DCR.DAT";
      if (v == Visit::Rent)
        figure += " + PLAYER.DAT per rent (rents paid " + std::to_string(fewest) +
                  (most > fewest ? "-" + std::to_string(most) : "") + ")";
      if (ran < kRuns)
        figure = name + std::to_string(ran) + " visits of " + std::to_string(kRuns) + " ran to their end";
      if (count >= 1000000u) Report("visit", figure, "<= 1.5x cat", ran == kRuns && ratio.median <= 1.5);
      else Show("visit", figure + Fmt(" (+%.1f ms)", ran ? SpreadOf(overs).median : -1));
    }
  }
  if (only) return;
  // Ten times the records may cost at most ten times the CPU (with a quarter
  // for noise): nothing in a visit grows faster than the files.
  for (Visit v : kinds) {
    for (uint32_t count : {1000000u, 10000000u}) {
      double a = above[v][count / 10], b = above[v][count];
      double growth = a > 0 ? b / a : 0;
      Report("growth", std::string(VisitName(v)) + (v == Visit::Rent ? " (scaled to 1 rent)" : "") +
                           ": median CPU above 1 record at " + std::to_string(count) +
                           Fmt(" = %.1fx", growth) + " that at " + std::to_string(count / 10),
             "<= 12.5x (files 10x)", a > 0 && b >= 0 && growth <= 12.5);
    }
  }
}

// --- 128 callers at once: the exclusive lock on DCR.DAT, timed inside each
// node by the lock_clock preload (one "wait hold" line in ns per lock; the
// wait from the lock's first try).

std::string self;  // this program, which also serves as the nodes' start gate

// Each node is started through the gate, which holds it until the gate file's
// lock is let go: all of them then start deedcr in the same moment.
std::vector<std::string> Gated(const std::string& gate, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {self, "--gate", gate});
  return argv;
}

void ReadLockLog(const std::string& path, std::vector<double>& waits, std::vector<double>& holds) {
  std::ifstream f(path);
  long long wait = 0, hold = 0;
  while (f >> wait >> hold) {
    waits.push_back(wait / 1e6);
    holds.push_back(hold / 1e6);
  }
}

constexpr int kCallers = 128;

// A bound, with a wide margin, on nodes that each scan all of a DCR.DAT of
// `records`, all of them at once, reaching their first prompt.
double AllScanSeconds(uint32_t records) { return 60 + records / 100000.0; }

// "10,000,000"
std::string Grouped(uint64_t n) {
  std::string s = std::to_string(n);
  for (std::size_t at = s.size(); at > 3; at -= 3) s.insert(at - 3, ",");
  return s;
}

// The DCR.DAT of the lock bursts on one size: written once, it is put back
// after each burst. Its last records hold "Old 0", "Old 2", ...; the odd
// callers are new.
struct BurstFile {
  explicit BurstFile(uint32_t count) : records(count), named(kCallers) {
    for (int i = 0; i < kCallers; ++i) players.push_back(Player(i % 2 ? "New" : "Old", std::to_string(i)));
    for (int i = 0; i < kCallers; i += 2) named[i] = players[i].firstName + " " + players[i].lastName;
    const double t0 = Seconds();
    WriteCallersLast(dir, records, named);
    writtenIn = Seconds() - t0;
  }
  const uint32_t records;
  std::vector<TestPlayer> players;
  std::vector<std::string> named;
  LordDir dir;  // DCR.DAT alone
  double writtenIn = 0;
};

// One burst of 128 callers at once on the burst file, which is as written
// each time: half are its last records, half are new. The nodes are started
// one after another as fast as they can be, as a BBS starts them, or
// (`gated`) all released in the same moment. The waits and holds of the
// burst's locks (ms); false when a caller did not register.
bool LockBurst(const BurstFile& file, bool gated, std::vector<double>& waits, std::vector<double>& holds,
               std::string& seen) {
  LordDir dir;
  dir.InstallShippedData();
  dir.WriteMonsters();
  WriteDateFile(dir);
  dir.WritePlayers(file.players);
  // The same file in each burst's fresh directory.
  if (::link(file.dir.File("DCR.DAT").c_str(), dir.File("DCR.DAT").c_str()) != 0) {
    seen = "no DCR.DAT";
    return false;
  }
  for (int i = 0; i < kCallers; ++i) dir.WriteDropFile(std::to_string(i + 1), i, file.players[i], 60, 1);
  const std::string preload = deedcr.substr(0, deedcr.rfind('/') + 1) + "liblock_clock.so";
  const std::string log = dir.File("locks.txt");
  const std::string gate = dir.File("gate");
  const int gateFd = ::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (gateFd < 0 || ::flock(gateFd, LOCK_EX) != 0) {
    seen = "no start gate";
    return false;
  }
  std::vector<std::unique_ptr<PtyProcess>> nodes;
  for (int i = 0; i < kCallers; ++i)
    nodes.push_back(std::make_unique<PtyProcess>(
        gated ? Gated(gate, {deedcr, std::to_string(i + 1), dir.path()})
              : std::vector<std::string>{deedcr, std::to_string(i + 1), dir.path()},
                                                 dir.path(),
                                                 std::vector<std::string>{"LD_PRELOAD=" + preload, "LOCK_CLOCK_LOG=" + log}));
  // Every node at the gate (its lock asked for) before it opens.
  struct stat gateStat {};
  ::fstat(gateFd, &gateStat);
  const std::string gateInode = ":" + std::to_string(gateStat.st_ino) + " ";
  for (double end = Seconds() + 30; Seconds() < end;) {
    std::ifstream locks("/proc/locks");
    std::string line;
    int waiting = 0;
    while (std::getline(locks, line))
      if (line.find("->") != std::string::npos && line.find(gateInode) != std::string::npos) ++waiting;
    if (waiting >= kCallers || !gated) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(gateFd);
  int registered = 0;
  const double until = Seconds() + AllScanSeconds(file.records);
  for (auto& p : nodes) {
    if (p->WaitFor("< Tap a Key >", static_cast<int>(std::max(1.0, until - Seconds()) * 1000))) {
      ++registered;
    } else if (std::getenv("BENCH_VERBOSE")) {
      std::string out = p->output();
      std::printf("node did not register (exit %d); stderr: %s\noutput tail: %s\n", p->Wait(100), p->errors().c_str(),
                  out.substr(out.size() > 300 ? out.size() - 300 : 0).c_str());
    }
  }
  for (auto& p : nodes) p->HangUp();
  for (auto& p : nodes) p->Wait();
  waits.clear();
  holds.clear();
  ReadLockLog(log, waits, holds);
  struct stat after {};
  const uint64_t records = ::stat(dir.File("DCR.DAT").c_str(), &after) == 0 ? after.st_size / kDailyRecordSize : 0;
  seen = std::to_string(registered) + " callers registered, " + std::to_string(holds.size()) +
         " locked adds, DCR.DAT " + Grouped(records) + " records";
  const bool putBack = PutBackCallersLast(file.dir, file.records, file.named);
  if (!putBack) seen += ", not put back";
  return putBack && registered == kCallers && holds.size() == kCallers / 2 && records == file.records + kCallers / 2;
}

// The hand-over alone: another process holds DCR.DAT a moment and lets go
// while this one waits for it through the module's own lock call (with a
// wait hook, as a node has); the time from the release to the lock had, in
// ms, once for each of `rounds` holds.
void NoHook() {}
std::vector<double> HandOvers(int rounds) {
  LordDir dir;
  dir.Write("DCR.DAT", std::string(kDailyRecordSize, 'x'));
  const std::string path = dir.File("DCR.DAT");
  int held[2], released[2], done[2];
  if (::pipe(held) != 0 || ::pipe(released) != 0 || ::pipe(done) != 0) return {};
  const pid_t holder = ::fork();
  if (holder == 0) {
    RecordFile f;
    if (f.Open(path, FileAccess::ReadWrite, kDailyRecordSize) != 0) ::_exit(1);
    for (int i = 0; i < rounds; ++i) {
      if (f.LockRecords(0, 0, true) != 0 || ::write(held[1], "L", 1) != 1) ::_exit(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the waiter is blocked by now
      const double at = Seconds();
      f.Unlock(0, 0);
      if (::write(released[1], &at, sizeof at) != sizeof at) ::_exit(1);
      char c;
      if (::read(done[0], &c, 1) != 1) ::_exit(1);  // the waiter has had it and let go
    }
    ::_exit(0);
  }
  SetLockWaitHook(NoHook);
  RecordFile f;
  std::vector<double> ms;
  if (f.Open(path, FileAccess::ReadWrite, kDailyRecordSize) == 0) {
    for (int i = 0; i < rounds; ++i) {
      char c;
      if (::read(held[0], &c, 1) != 1 || f.LockRecords(0, 0, true) != 0) break;
      const double got = Seconds();
      double at = 0;
      if (::read(released[0], &at, sizeof at) != sizeof at) break;
      ms.push_back((got - at) * 1000);
      f.Unlock(0, 0);
      if (::write(done[1], "W", 1) != 1) break;
    }
  }
  SetLockWaitHook(nullptr);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  for (int fd : {held[0], held[1], released[0], released[1], done[0], done[1]}) ::close(fd);
  return ms;
}

// Bursts on a machine that runs other work too: a node preempted while it
// holds or waits shows in one burst, so the goal's figure is the median
// burst's, with the least and the worst beside it. Released through the gate,
// 128 nodes scanning at once leave more runnable processes than cores, and a
// node the scheduler puts aside while it holds the lock (for a few time
// slices) makes every other wait for it: those bursts are shown beside the
// goal's, not held to it.
void Locks() {
  const std::vector<double> handOvers = HandOvers(200);
  Show("lock", "hand-over from the holder's release to the waiter's lock: " +
                   Fmt("median %.3f ms", Percentile(handOvers, 0.5)) + Fmt(", p99 %.3f ms", Percentile(handOvers, 0.99)) +
                   " of " + std::to_string(handOvers.size()));
  for (uint32_t count : {100000u, 10000000u}) {
    const BurstFile file(count);
    const std::string on = " on " + Grouped(count) + " records";
    for (bool gated : {false, true}) {
      std::vector<double> longestHolds, p99s, allWaits;
      bool whole = true;
      std::string seen;
      const double t0 = Seconds();
      for (int i = 0; i < kRuns; ++i) {
        std::vector<double> waits, holds;
        const bool ok = LockBurst(file, gated, waits, holds, seen);
        const double hold = holds.empty() ? -1 : *std::max_element(holds.begin(), holds.end());
        const double p99 = Percentile(waits, 0.99);
        if (!ok || std::getenv("BENCH_VERBOSE"))
          Show("burst", seen + Fmt(": longest hold %.3f ms", hold) + Fmt(", p99 wait %.3f ms", p99) +
                            Fmt(", median wait %.3f ms", Percentile(waits, 0.5)));
        whole = whole && ok;
        longestHolds.push_back(hold);
        p99s.push_back(p99);
        allWaits.insert(allWaits.end(), waits.begin(), waits.end());
      }
      const double each = (Seconds() - t0) / kRuns;
      double load = -1;
      std::ifstream("/proc/loadavg") >> load;
      const std::string how = gated ? "released together" : "started one after another";
      Show("lock", std::to_string(kRuns) + " bursts of " + std::to_string(kCallers) + " callers " + how + on +
                       Fmt(" (DCR.DAT written once in %.1f s", file.writtenIn) + Fmt(", %.1f s a burst)", each) +
                       "; the last: " + seen + Fmt("; load average %.1f", load));
      Show("lock", Fmt("all %.0f waits: ", static_cast<double>(allWaits.size())) +
                       Fmt("median %.3f ms", Percentile(allWaits, 0.5)) +
                       Fmt(", p99 %.3f ms", Percentile(allWaits, 0.99)) + Fmt(", longest %.3f ms", Percentile(allWaits, 1.0)));
      const Spread hold = SpreadOf(longestHolds), wait = SpreadOf(p99s);
      const std::string holdFigure = "longest hold of the exclusive lock" + on + " " + Shown("%.3f", hold, "bursts") + " ms";
      const std::string waitFigure = "p99 wait for it from the first try" + on + " " + Shown("%.3f", wait, "bursts") + " ms";
      if (gated) {
        Show("lock hold", holdFigure + ", released together");
        Show("lock wait", waitFigure + ", released together");
        continue;
      }
      Report("lock hold", holdFigure, "< 2 ms", whole && hold.median >= 0 && hold.median < 2.0);
      Report("lock wait", waitFigure, "<= 0.5 ms", whole && wait.median >= 0 && wait.median <= 0.5);
    }
  }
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

// Headless nodes (the caller on its only terminal) at the throw prompt,
// five at once: every context switch is a wake-up.
void Idle() {
  LordDir dir;
  MakeLordDir(dir, kRuns);
  std::vector<std::unique_ptr<PtyProcess>> nodes;
  for (int i = 0; i < kRuns; ++i)
    nodes.push_back(std::make_unique<PtyProcess>(std::vector<std::string>{deedcr, std::to_string(i + 1), dir.path()},
                                                 dir.path()));
  for (auto& p : nodes) {
    if (!PlayUntil(*p, "Throw the Dice")) {
      Report("idle", "a node did not reach the throw prompt", "<= 0.1 per s", false);
      return;
    }
  }
  auto switches = [&](PtyProcess& p) {
    return ProcField(p.pid(), "status", "voluntary_ctxt_switches") +
           ProcField(p.pid(), "status", "nonvoluntary_ctxt_switches");
  };
  for (auto& p : nodes) p->Drain(100);
  std::vector<long> before;
  for (auto& p : nodes) before.push_back(switches(*p));
  const double t0 = Seconds();
  std::this_thread::sleep_for(std::chrono::seconds(20));
  const double took = Seconds() - t0;
  std::vector<double> rates;
  bool seen = true;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    seen = seen && before[i] >= 0;
    rates.push_back((switches(*nodes[i]) - before[i]) / took);
  }
  for (auto& p : nodes) p->HangUp();
  for (auto& p : nodes) p->Wait();
  const Spread s = SpreadOf(rates);
  Report("idle", "wake-ups per second at the throw prompt over 20 s " + Shown("%.2f", s, "nodes"), "<= 0.1 per s",
         seen && s.median <= 0.1);
}

// Nodes at the throw prompt at once, each the caller of one of the last
// records of a DCR.DAT of `records` (so each scanned all of it): the
// proportional set size of each, in KB, and what each has read (MB).
std::vector<double> NodePss(uint32_t records, int nodes, std::vector<double>& readMb) {
  LordDir dir;
  MakeLordDir(dir, nodes);
  std::vector<std::string> named;
  for (int i = 0; i < nodes; ++i) named.push_back("Node " + std::to_string(i));
  WriteCallersLast(dir, records, named);
  std::vector<std::unique_ptr<PtyProcess>> running;
  for (int i = 0; i < nodes; ++i)
    running.push_back(std::make_unique<PtyProcess>(std::vector<std::string>{deedcr, std::to_string(i + 1), dir.path()},
                                                   dir.path()));
  std::vector<int> waiting(nodes, 0);
  AutoCallerOptions scan;
  scan.timeoutMs = static_cast<int>(AllScanSeconds(records) * 1000);
  {
    std::vector<std::thread> drivers;
    for (int i = 0; i < nodes; ++i)
      drivers.emplace_back([&, i] { waiting[i] = PlayUntil(*running[i], "Throw the Dice", scan) ? 1 : 0; });
    for (auto& d : drivers) d.join();
  }
  std::vector<double> pss;
  for (int i = 0; i < nodes; ++i) {
    long kb = ProcField(running[i]->pid(), "smaps_rollup", "Pss");
    if (waiting[i] && kb >= 0) pss.push_back(static_cast<double>(kb));
    const long read = ProcField(running[i]->pid(), "io", "rchar");
    if (waiting[i] && read >= 0) readMb.push_back(read / 1e6);
  }
  for (auto& p : running) p->HangUp();
  for (auto& p : running) p->Wait();
  return pss;
}

void Memory() {
  constexpr int kNodes = 64;
  std::vector<double> readMb;
  const Spread small = SpreadOf(NodePss(1, kNodes, readMb));
  Show("memory", "PSS per node at the throw prompt on a 1-record DCR.DAT " + Shown("%.0f", small, "nodes") + " KB");
  for (uint32_t records : {100000u, 10000000u}) {
    const double t0 = Seconds();
    readMb.clear();
    const Spread big = SpreadOf(NodePss(records, kNodes, readMb));
    const double fileMb = static_cast<double>(records) * kDailyRecordSize / 1e6;
    const Spread read = SpreadOf(readMb);
    Show("memory", Grouped(records) + " records (DCR.DAT " + Fmt("%.0f MB): ", fileMb) + "each node read " +
                       Shown("%.0f", read, "nodes") + " MB; file written and " + std::to_string(kNodes) +
                       " nodes at the throw prompt in " + Fmt("%.1f s", Seconds() - t0));
    // Only nodes that read all of DCR.DAT show what a scan leaves behind.
    const bool scanned = read.runs == kNodes && read.least >= fileMb;
    Report("memory",
           "PSS per node at the throw prompt after scanning " + Grouped(records) + " records " +
               Shown("%.0f", big, "nodes") + " KB",
           "<= 400 KB", scanned && big.runs == kNodes && big.median <= 400);
  }
}

// --- The caller's line.

// Writes to the caller's line over whole visits, counted with strace. A
// frame is what is sent between two waits of the program (for a key, a
// pause): each should leave in one write.
void Writes() {
  LordDir dir;
  MakeLordDir(dir, 1);
  std::vector<double> perFrame, worst, bytesPerWrite;
  long frames = 0, split = 0;
  for (int run = 0; run < kRuns; ++run) {
    dir.Remove("DCR.DAT");
    dir.WriteDropFile("1", 0, Player("Node", "0"), 60, 1);
    const std::string trace = dir.File("trace.txt");
    PtyProcess p({"/usr/bin/strace", "-qq", "-e", "trace=read,write,poll,ppoll,nanosleep,clock_nanosleep", "-e",
                  "signal=none", "-o", trace, deedcr, "1", dir.path()},
                 dir.path());
    AutoCallerResult r = PlayWholeVisit(p);
    if (r.timedOut || r.exitCode != 0) {
      Report("writes", "the visit did not end (strace missing?)", "1 write per frame", false);
      return;
    }
    std::ifstream f(trace);
    std::string line;
    long writes = 0, bytes = 0, inFrame = 0, most = 0;
    auto endFrame = [&] {
      if (inFrame == 0) return;
      ++frames;
      if (inFrame > 1) ++split;
      perFrame.push_back(static_cast<double>(inFrame));
      most = std::max(most, inFrame);
      inFrame = 0;
    };
    auto result = [&] {
      std::size_t eq = line.rfind("= ");
      return eq == std::string::npos ? -1 : std::atol(line.c_str() + eq + 2);
    };
    while (std::getline(f, line)) {
      if (line.rfind("write(1,", 0) == 0) {
        long n = result();
        if (n > 0) {
          ++writes;
          bytes += n;
          ++inFrame;
        }
      } else if (line.rfind("read(0,", 0) == 0) {
        if (result() > 0) endFrame();
      } else if (line.rfind("poll(", 0) == 0 || line.rfind("ppoll(", 0) == 0) {
        // A look without waiting (timeout 0) is no frame's end.
        if (line.find("], 1, 0)") == std::string::npos && line.find("], 2, 0)") == std::string::npos &&
            line.find("], 3, 0)") == std::string::npos && line.find("{tv_sec=0, tv_nsec=0}") == std::string::npos)
          endFrame();
      } else if (line.find("nanosleep(") != std::string::npos) {
        endFrame();
      }
    }
    endFrame();
    worst.push_back(static_cast<double>(most));
    bytesPerWrite.push_back(writes ? static_cast<double>(bytes) / writes : 0);
  }
  const Spread most = SpreadOf(worst), size = SpreadOf(bytesPerWrite);
  Show("writes", "bytes per write to the line " + Shown("%.0f", size, "visits"));
  Report("frames", "most writes for one frame " + Shown("%.0f", most, "visits") + "; " + std::to_string(split) +
                       " of " + std::to_string(frames) + " frames in more than one",
         "1 write per frame", most.most == 1 && split == 0);
}

void Startup() {
  LordDir dir;
  MakeLordDir(dir, 1);
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    dir.Remove("DCR.DAT");
    double t0 = Seconds();
    PtyProcess p({deedcr, "1", dir.path()}, dir.path());
    while (p.output().empty() && Seconds() - t0 < 5) p.Drain(1);
    ms.push_back((Seconds() - t0) * 1000);
    p.HangUp();
    p.Wait();
  }
  const Spread s = SpreadOf(ms);
  Report("start-up", "to the first byte of the panel " + Shown("%.1f", s) + " ms", "<= 20 ms", s.median <= 20);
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
  if (::chmod(module.File("ECHO.SH").c_str(), 0755) != 0) {
    run.why = "the echo module could not be made executable";
    return run;
  }
  PtyProcess init({sim, "init", dir.path()}, dir.path());
  if (init.Wait() != 0) {
    run.why = "lordsim init failed";
    return run;
  }
  PtyProcess serve({sim, "serve", dir.path(), "--port", "0", "--nodes", std::to_string(callers), "--rlogin-port", "0",
                    "--bbs-list", list, "--deedcr", module.File("ECHO.SH")},
                   "/");
  if (!serve.WaitFor("nodes 1 to")) {
    run.why = "serve did not start: " + serve.output();
    return run;
  }
  const std::string& log = serve.output();
  const std::size_t rlogin = log.find("rlogin on ");
  const std::size_t at = rlogin == std::string::npos ? rlogin : log.find(" port ", rlogin);
  const int port = at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 6);
  if (port <= 0) {
    run.why = "serve's start lines name no rlogin port: " + log;
    return run;
  }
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

// The start gate of the lock bursts: waits for a shared lock on the file,
// which the bench holds until every node is there, then becomes the node.
int Gate(int argc, char** argv) {
  if (argc < 4) return 2;
  int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_SH) != 0) return 2;
  ::close(fd);
  ::execv(argv[3], argv + 3);
  return 127;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--gate") return Gate(argc, argv);
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  self = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string(DEED_BUILD_DIR) + "/deedbench";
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
