// make bench: what a node costs the BBS machine. One line per goal with the
// figure, the goal and the ratio where there is one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/le.h"
#include "door/dropfile.h"
#include "door/host_player.h"
#include "game/flow/game_state.h"
#include "game/property/property.h"
#include "game/records/daily_file.h"
#include "game/records/daily_record.h"
#include "platform/platform.h"
#include "tests/support/auto_caller.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

extern char** environ;

namespace {
std::string deedcr;
int failures = 0;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Report(const char* goal, const std::string& figure, const std::string& target, bool met) {
  std::printf("%-10s %-44s goal %-28s %s\n", goal, figure.c_str(), target.c_str(), met ? "met" : "NOT MET");
  if (!met) ++failures;
}

std::string Fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// CPU time of a running process in nanoseconds, from the scheduler.
long long CpuNanos(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  long long run = -1;
  f >> run;
  return run;
}

void MakeLordDir(const LordDir& dir) {
  TestPlayer a;
  TestPlayer b;
  b.firstName = "Bo";
  b.lastName = "Baker";
  dir.WritePlayers({a, b});
  dir.InstallShippedData();
  dir.WriteMonsters();
  dir.WriteDropFile("1", 0, a, 60, 1);
}

void Idle() {
  LordDir dir;
  MakeLordDir(dir);
  PtyProcess p({deedcr, "1", dir.path()}, dir.path());
  if (!PlayUntil(p, "Throw the Dice")) {
    Report("idle", "did not reach the throw prompt", "<= 5 ms CPU in 10 s", false);
    return;
  }
  p.Drain(300);
  long long before = CpuNanos(p.pid());
  p.Drain(10000);
  long long after = CpuNanos(p.pid());
  double ms = (after - before) / 1e6;
  Report("idle", Fmt("%.3f ms CPU in 10 s at the throw prompt", ms), "<= 5 ms", ms <= 5.0);
}

// Writes to the caller's line over one whole visit, counted with strace.
void Writes() {
  LordDir dir;
  MakeLordDir(dir);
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

double CatSeconds(const std::string& path) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"cat", path.c_str(), nullptr};
    pid_t pid;
    double t0 = Seconds();
    if (posix_spawnp(&pid, "cat", &fa, nullptr, const_cast<char**>(argv), environ) != 0) return 0;
    int st;
    waitpid(pid, &st, 0);
    double t = Seconds() - t0;
    posix_spawn_file_actions_destroy(&fa);
    if (t < best) best = t;
  }
  return best;
}

// The registration scan and the owner search over 100,000 records each,
// against reading the same file once with cat.
void Scans() {
  LordDir dir;
  constexpr int kRecords = 100000;
  {
    std::string dcr;
    dcr.reserve(static_cast<std::size_t>(kRecords) * kDailyRecordSize);
    uint8_t rec[kDailyRecordSize];
    for (int i = 0; i < kRecords; ++i) {
      DailyRecord d;
      d.realName = "Caller " + std::to_string(i);
      d.alias = "c" + std::to_string(i);
      d.visitDay = 1;
      d.position = 5;
      d.moneyOnHand = 10000;
      d.propertyStatus = 5;
      EncodeDailyRecord(d, rec);
      dcr.append(reinterpret_cast<const char*>(rec), kDailyRecordSize);
    }
    dir.Write("DCR.DAT", dcr);
    std::string players;
    for (int i = 0; i < kRecords; ++i) {
      TestPlayer t;
      t.firstName = "Player";
      t.lastName = std::to_string(i);
      HostPlayerRecord r = MakePlayerRecord(t, i);
      players.append(reinterpret_cast<const char*>(r.raw), kHostRecordSize);
    }
    dir.Write("PLAYER.DAT", players);
  }
  double catDcr = CatSeconds(dir.File("DCR.DAT"));
  double catPlayer = CatSeconds(dir.File("PLAYER.DAT"));
  // The scans run in a child on the fake platform; it reports its timings.
  ChildResult r = RunInChild(
      dir.path(), nullptr, [] {
        dropInfo.firstName = "Caller";
        dropInfo.lastName = std::to_string(kRecords - 1);
        game.today = 2;
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
          game.scanCount = 0;
          double t0 = Seconds();
          CheckVisitDay();
          double t = Seconds() - t0;
          if (t < best) best = t;
        }
        bool found = game.scanFound;
        currentProperty.ownerRealName = "Player " + std::to_string(kRecords - 1);
        double bestOwner = 1e9;
        int64_t owner = -1;
        for (int i = 0; i < 5; ++i) {
          double t0 = Seconds();
          owner = FindOwnerRecord();
          double t = Seconds() - t0;
          if (t < bestOwner) bestOwner = t;
        }
        static_cast<FakePlatform*>(platform)->onExit = [=](std::string& extra) {
          extra = Fmt("%.9f", best) + " " + Fmt("%.9f", bestOwner) + " " + (found ? "1" : "0") + " " +
                  std::to_string(owner);
        };
      });
  std::istringstream in(r.extra);
  double scan = 0, ownerScan = 0;
  int found = 0;
  long owner = 0;
  in >> scan >> ownerScan >> found >> owner;
  bool ok = found == 1 && owner == kRecords - 1;
  double ratio1 = catDcr > 0 ? scan / catDcr : 0;
  double ratio2 = catPlayer > 0 ? ownerScan / catPlayer : 0;
  Report("scan", Fmt("DCR.DAT %.1f ms", scan * 1000) + Fmt(" vs cat %.1f ms", catDcr * 1000) +
                     Fmt(" = %.2fx", ratio1) + (found == 1 ? "" : " (NOT FOUND)"),
         "<= 3x cat", ok && ratio1 <= 3.0);
  Report("owner", Fmt("PLAYER.DAT %.1f ms", ownerScan * 1000) + Fmt(" vs cat %.1f ms", catPlayer * 1000) +
                      Fmt(" = %.2fx", ratio2) + (owner == kRecords - 1 ? "" : " (NOT FOUND)"),
         "<= 3x cat", ok && ratio2 <= 3.0);
}

void Startup() {
  LordDir dir;
  MakeLordDir(dir);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    dir.Remove("DCR.DAT");
    dir.WriteDropFile("1", 0, TestPlayer{}, 60, 1);
    double t0 = Seconds();
    PtyProcess p({deedcr, "1", dir.path()}, dir.path());
    while (p.output().empty() && Seconds() - t0 < 5) p.Drain(1);
    double t = Seconds() - t0;
    if (t < best) best = t;
    p.HangUp();
    p.Wait();
  }
  Report("start-up", Fmt("%.1f ms to the first byte of the panel", best * 1000), "<= 20 ms", best <= 0.020);

  dir.Remove("DCR.DAT");
  dir.WriteDropFile("1", 0, TestPlayer{}, 60, 1);
  PtyProcess p({deedcr, "1", dir.path()}, dir.path());
  AutoCallerResult r = PlayWholeVisit(p);
  double cpuMs = p.cpuMicros() / 1000.0;
  Report("visit", Fmt("%.1f ms CPU for a whole visit", cpuMs), "< 50 ms", !r.timedOut && cpuMs >= 0 && cpuMs < 50);
}
}  // namespace

int main(int argc, char** argv) {
  deedcr = argc > 1 ? argv[1] : std::string(DEED_BUILD_DIR) + "/deedcr";
  Idle();
  Writes();
  Scans();
  Startup();
  return failures == 0 ? 0 : 1;
}
