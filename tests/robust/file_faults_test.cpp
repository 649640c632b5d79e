// File faults injected through the platform's file services during whole
// scripted visits: a disk that fills at each write of the visit in turn, a
// read error at each read, and each file disappearing between two of its
// opens. Every case must end with the documented message or the run time's
// error report, run the exit handlers, and leave no record torn or crossed
// and no other caller's record changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/robust/robust_visit.h"
#include "tests/support/visit.h"

namespace {
using namespace robust;

// --- In the child: the plan of the one fault, and a journal of operations.
struct FaultPlan {
  enum Kind { None, FullDisk, ReadError, Vanish } kind = None;
  int index = 0;      // the n-th operation of its kind (from 1)
  std::string file;   // Vanish: the file removed before its n-th open
};
FaultPlan plan;
int counted = 0;
std::string journal;

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int FaultHook(const char* operation, const std::string& hostPath) {
  const std::string op = operation;
  const std::string file = BaseName(hostPath);
  journal += op + " " + file + "\n";
  switch (plan.kind) {
    case FaultPlan::FullDisk:
      if ((op == "write" || op == "create") && ++counted == plan.index) return ENOSPC;
      break;
    case FaultPlan::ReadError:
      if (op == "read" && ++counted == plan.index) return EIO;
      break;
    case FaultPlan::Vanish:
      if (op == "open" && file == plan.file && ++counted == plan.index) ::unlink(hostPath.c_str());
      break;
    case FaultPlan::None: break;
  }
  return 0;
}

struct Op {
  std::string op, file;
};

std::vector<Op> Journal(const std::string& text) {
  std::vector<Op> ops;
  std::istringstream in(text);
  std::string op, file;
  while (in >> op >> file) ops.push_back({op, file});
  return ops;
}

ChildResult RunWithPlan(const Scene& scene, const Script& script, const FaultPlan& p) {
  return RunScript(scene, script, [p](FakePlatform& f) {
    plan = p;
    counted = 0;
    journal.clear();
    SetFileFaultHook(FaultHook);
    f.onExit = [](std::string& extra) { extra = journal; };
  });
}

struct Tally {
  int cases = 0;
  int lostOrTorn = 0;
};

const char* const kDocumented[] = {"PROPERTY.DAT not found!", "PLAYER.DAT not found!", "DCR.DAT not found!",
                                   "The INFO.* file was ** NOT ** found!!!", "DCR.DAT no longer holds your record!",
                                   // a fault the module got over, after which the script's keys no longer fit
                                   "Carrier Dropped, returning TO BBS."};

// Runs every fault case of one script; returns the failures as text.
std::string RunAllFaults(const Script& script, Tally& tally) {
  std::vector<Op> ops;
  {
    Scene scene(script.position);
    ChildResult clean = RunWithPlan(scene, script, {});
    EXPECT_EQ(clean.exitCode, 0) << ConsoleText(clean);
    EXPECT_TRUE(Has(clean.lineOutput, script.endsWith)) << script.name << ": the script no longer reaches its end";
    EXPECT_EQ(CheckVisitFiles(TakeSnapshot(scene.dir.path()), TakeSnapshot(scene.dir.path()), scene.Caller()), "");
    ops = Journal(clean.extra);
  }
  int writes = 0, reads = 0;
  std::map<std::string, int> opens;
  for (const Op& o : ops) {
    if (o.op == "write" || o.op == "create") ++writes;
    if (o.op == "read") ++reads;
    if (o.op == "open") ++opens[o.file];
  }
  EXPECT_GE(writes, 5) << script.name;
  EXPECT_GE(reads, 5) << script.name;

  std::vector<std::pair<std::string, FaultPlan>> cases;
  for (int i = 1; i <= writes; ++i) cases.push_back({"full disk at write " + std::to_string(i), {FaultPlan::FullDisk, i, ""}});
  for (int i = 1; i <= reads; ++i) cases.push_back({"read error at read " + std::to_string(i), {FaultPlan::ReadError, i, ""}});
  for (const auto& [file, n] : opens)
    for (int i = 2; i <= n; ++i)
      cases.push_back({file + " gone before open " + std::to_string(i), {FaultPlan::Vanish, i, file}});

  std::string failures;
  for (const auto& [what, p] : cases) {
    Scene scene(script.position);
    DirSnapshot before = TakeSnapshot(scene.dir.path());
    ChildResult r = RunWithPlan(scene, script, p);
    DirSnapshot after = TakeSnapshot(scene.dir.path());
    std::vector<std::string> removed;
    if (p.kind == FaultPlan::Vanish) {
      removed.push_back(p.file);
      before.erase(p.file);  // what the module made of the file afterwards starts afresh
    }
    std::string problem;
    const std::string console = ConsoleText(r);
    if (r.crashed) problem = "crashed";
    else if (r.returned) problem = "the main sequence returned";
    else if (r.exitCode == 99) problem = "never ended";
    else if (r.exitCode != 0 && !Has(console, "Runtime error " + std::to_string(r.exitCode) + " at "))
      problem = "exit code " + std::to_string(r.exitCode) + " without the run time's error report";
    else if (r.exitCode == 0) {
      bool documented = false;
      for (const char* m : kDocumented) documented = documented || Has(console, m);
      if (!documented && !Has(r.lineOutput, script.endsWith)) problem = "ended without a message";
    }
    if (problem.empty() && !Has(console, "De-initializing Async Handler!")) problem = "the door's exit step did not run";
    std::string files = CheckVisitFiles(before, after, scene.Caller(), removed);
    ++tally.cases;
    if (!files.empty()) ++tally.lostOrTorn;
    if (!problem.empty() || !files.empty())
      failures += std::string(script.name) + ", " + what + ": " + (problem.empty() ? files : problem) + "\n" +
                  console.substr(console.size() > 400 ? console.size() - 400 : 0) + "\n";
  }
  return failures;
}

// The figure for the whole run, printed last.
Tally runTotal;
class FaultFigure : public ::testing::Environment {
 public:
  void TearDown() override {
    if (runTotal.cases > 0)
      std::printf("robust: fault cases run: %d, cases with a lost or torn record: %d\n", runTotal.cases,
                  runTotal.lostOrTorn);
  }
};
const auto* const kFigure = ::testing::AddGlobalTestEnvironment(new FaultFigure);

class FileFaults : public ::testing::TestWithParam<Script> {};

TEST_P(FileFaults, EveryFaultEndsTheVisitCleanly) {
  Tally tally;
  std::string failures = RunAllFaults(GetParam(), tally);
  EXPECT_EQ(failures, "");
  EXPECT_GT(tally.cases, 20);
  runTotal.cases += tally.cases;
  runTotal.lostOrTorn += tally.lostOrTorn;
  EXPECT_EQ(tally.lostOrTorn, 0);
}

INSTANTIATE_TEST_SUITE_P(Visits, FileFaults, ::testing::Values(kBuyTaxRent, kDungeon, kChestJail, kNewCaller),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A disk that fills halfway through a letter (the system takes part of the
// write): the part written is taken back, so that LORD's mail file holds
// whole letters only. The file size limit stands in for the full disk.
TEST(ShortWrites, ALetterCutShortIsTakenBack) {
  LordDir dir;
  const std::string before = std::string("`2LORD's own letter\r\n", 21);
  dir.Write("MAIL1.DAT", before);
  ChildResult r = RunInChild(dir.path(), nullptr, [&] {
    BeginTestVisit(true);
    currentProperty.propertyName = "The Inn";
    currentProperty.rent = 735;
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {before.size() + 40, before.size() + 40};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    WriteRentLetter(1, LetterForm::Card);
  });
  EXPECT_EQ(r.exitCode, kDosDiskWrite);
  EXPECT_TRUE(r.ConsoleHas("Runtime error 101 at WriteRentLetter (MAIL1.DAT)."));
  EXPECT_EQ(dir.Read("MAIL1.DAT"), before);
}
