// Nodes killed without warning: a scripted visit runs once under ptrace to
// count the system calls that change a file, then once for every N, killed
// with SIGKILL as it enters its N-th such call. After each kill the LORD
// directory is judged from its files alone: no torn or crossed record, a
// drop file of 14 whole lines, and no money made out of nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/visit_checks.h"
#include "tests/support/lord_dir.h"

// --- Killing a process at a file change --------------------------------

struct TracedRun {
  int fileChanges = 0;     // calls that change a file, entered (the fatal one included)
  bool killed = false;     // ended by the SIGKILL sent at `killAt`
  int exitCode = -1;       // when it ended by itself
  std::string lastCall;    // name of the last such call entered
  std::string failure;     // the tracing itself went wrong
  // Every such call entered and every fsync or fdatasync of a file, in
  // order, as "<call> <file name>" (syncs are traced, never kill points).
  std::vector<std::string> trace;
};

// Runs `body` in a forked child traced from its first step. The calls
// counted are writes of any kind, truncations, renames, unlinks and opens
// that create or truncate. With killAt > 0 the child is killed on entry to
// that call, which is then never made.
TracedRun RunTraced(const std::function<void()>& body, int killAt);

// --- Money in a LORD directory -----------------------------------------

// Everything the caller's money can turn into: the game's money of every
// DCR.DAT record, gold and bank of every PLAYER.DAT record, the rent that
// letters in MAIL<n>.DAT hand over (their code lines), and the price of
// every owned property. A visit that draws no bonus keeps this sum.
int64_t MoneyIn(const DirSnapshot& files);

// --- The scripted visits -----------------------------------------------

struct CrashVisit {
  const char* name;
  std::function<void(const LordDir&)> setUp;  // the LORD directory before the visit
  VisitCaller caller;
  std::string keys;  // the caller's keys, in order
  // Scripted draws as (range, value drawn), taken in order for draws of
  // that range: the die is range 6 (value 0 throws a 1). Every other draw is 0.
  std::vector<std::pair<uint32_t, uint32_t>> draws;
  // The directory after the whole visit: "" when it holds what the visit did.
  std::function<std::string(const DirSnapshot& after)> expect;
  // What the visit adds to the money count by the rules: a prize less the
  // price of its ticket, a new caller's starting money. A kill may leave
  // less, never more.
  int64_t drawn = 0;
};

// The visits of the crash test: a purchase, rent on both paths, the bank's
// moves both ways between the game and LORD, a lottery ticket that wins LORD
// gold, a new caller's first record, and the end of the day.
const std::vector<CrashVisit>& CrashVisits();

// Plays the visit in `dir` on the fake platform; never returns (call it in
// a child, as RunTraced does). `onKey`, when set, sees each key as the
// module reads it, before the module acts on it.
[[noreturn]] void PlayVisit(const CrashVisit& visit, const std::string& dir,
                            std::function<void(char key)> onKey = nullptr);

// Wall time of the whole visit, untraced, in milliseconds: the mean of
// `runs` runs, each in a fresh LORD directory (set-up not counted).
double VisitMilliseconds(const CrashVisit& visit, int runs);

struct CrashReport {
  int points = 0;            // crash points run
  int torn = 0;              // crash points that left a torn or crossed record
  int64_t created = 0;       // money made out of nothing, summed over the points
  int64_t mostLost = 0;      // the most that one kill left below the money before the visit
  std::vector<std::string> faults;  // what went wrong, first ones
  std::vector<std::string> log;     // each crash point and the money it moved
  std::vector<std::string> visits;  // each whole visit: its file changes and syncs
};

// Runs `visit` whole (it must do what `expect` says and keep the money),
// then killed at every `stride`-th file change from `first` on (1 = all).
void RunCrashPoints(const CrashVisit& visit, int stride, int first, CrashReport& report);

// "crash points N, records torn T, money created M"
std::string CrashFigure(const CrashReport& report);
