// make loadtest: N nodes (default 32) on one LORD directory over several
// days, with the weekly maintenance in the middle and callers cut off at
// random (hang-ups, SIGHUP, SIGTERM, SIGKILL); prints the figure last and
// fails when anything was lost beyond the one amount a kill may lose.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/load/load_harness.h"

int main(int argc, char** argv) {
  int nodes = argc > 1 ? std::atoi(argv[1]) : 32;
  if (nodes < 2) nodes = 2;
  unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 20240601u;
  struct Run {
    const char* name;
    int rounds, maintenanceRound, faultPercent;
  };
  const Run runs[] = {
      {"plain", 3, -1, 0},
      {"maintenance", 3, 1, 0},
      {"faults", 3, -1, 20},
  };
  LoadReport total;
  total.nodes = nodes;
  int failed = 0;
  for (const Run& r : runs) {
    LoadOptions o;
    o.nodes = nodes;
    o.idlePlayers = nodes / 4 > 3 ? nodes / 4 : 3;
    o.rounds = r.rounds;
    o.maintenanceRound = r.maintenanceRound;
    o.faultPercent = r.faultPercent;
    o.seed = seed++;
    o.verbose = std::getenv("DEED_LOAD_VERBOSE") != nullptr;
    LoadReport rep = RunLoad(o);
    std::printf("%-12s %s; purchases %d, too late %d, rents %d, letters %d, maintenance passes %d; "
                "amounts a kill lost %d (%lld gold)\n",
                r.name, LoadFigure(rep).c_str(), rep.purchases, rep.refusedLate, rep.rents, rep.letters,
                rep.maintenancePasses, rep.amountsLostToKills, static_cast<long long>(rep.goldLostToKills));
    for (const auto& p : rep.problems) std::printf("  problem: %s\n", p.c_str());
    if (!rep.problems.empty() || rep.lost || rep.crossed) ++failed;
    total.visits += rep.visits;
    total.completed += rep.completed;
    total.faulted += rep.faulted;
    total.killed += rep.killed;
    total.amountsLostToKills += rep.amountsLostToKills;
    total.lost += rep.lost;
    total.crossed += rep.crossed;
    total.seconds += rep.seconds;
    std::fflush(stdout);
  }
  std::printf("loadtest: %s\n", LoadFigure(total).c_str());
  return failed ? 1 : 0;
}
