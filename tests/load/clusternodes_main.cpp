// make clustertest's node run: N nodes (default 32) on one LORD directory
// made under the first of two mounts of a shared file system, half of them
// through each mount as on two machines, for two rounds (two days) with the
// load test's checks; one line per round, the whole run's figure last.
//   clusternodes MOUNT_A MOUNT_B [N]
#include <cstdio>
#include <cstdlib>

#include "tests/load/load_harness.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: clusternodes MOUNT_A MOUNT_B [N]\n");
    return 2;
  }
  LoadOptions o;
  o.mounts = {argv[1], argv[2]};
  o.nodes = argc > 3 ? std::atoi(argv[3]) : 32;
  if (o.nodes < 2) o.nodes = 2;
  o.idlePlayers = o.nodes / 4;
  o.rounds = 2;
  o.seed = 20261225u;
  o.verbose = std::getenv("DEED_LOAD_VERBOSE") != nullptr;
  const LoadReport rep = RunLoad(o);
  for (const auto& line : rep.roundLines) std::printf("%s\n", line.c_str());
  for (const auto& p : rep.problems) std::printf("  problem: %s\n", p.c_str());
  std::printf("nodes: %s; purchases %d, too late %d, rents %d, letters %d\n", LoadFigure(rep).c_str(), rep.purchases,
              rep.refusedLate, rep.rents, rep.letters);
  return rep.problems.empty() && rep.lost == 0 && rep.crossed == 0 ? 0 : 1;
}
