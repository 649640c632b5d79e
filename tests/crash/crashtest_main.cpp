// make crashtest: every scripted visit killed with SIGKILL at each of its
// file changes in turn; prints the figure last and fails when a kill tore a
// record or made money.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/crash/crash_harness.h"

int main(int argc, char** argv) {
  // -v lists every crash point; -t RUNS times each whole visit, untraced,
  // over RUNS runs; a number runs every n-th crash point only.
  bool verbose = false;
  int stride = 1, timedRuns = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-v")
      verbose = true;
    else if (std::string(argv[i]) == "-t" && i + 1 < argc)
      timedRuns = std::atoi(argv[++i]);
    else if (std::atoi(argv[i]) > 0)
      stride = std::atoi(argv[i]);
  }
  for (const CrashVisit& visit : CrashVisits())
    if (timedRuns > 0) std::printf("%s: %.2f ms a visit\n", visit.name, VisitMilliseconds(visit, timedRuns));
  CrashReport report;
  for (const CrashVisit& visit : CrashVisits()) RunCrashPoints(visit, stride, 1, report);
  if (verbose) {
    for (const std::string& l : report.visits) std::printf("%s\n", l.c_str());
    for (const std::string& l : report.log) std::printf("%s\n", l.c_str());
  }
  for (const std::string& f : report.faults) std::printf("%s\n", f.c_str());
  std::printf("most money one kill took from the callers: %lld\n", static_cast<long long>(report.mostLost));
  std::printf("%s\n", CrashFigure(report).c_str());
  return report.faults.empty() && report.points > 0 ? 0 : 1;
}
