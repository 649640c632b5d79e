// Several real nodes at once on one LORD directory, at a size that keeps the
// suite quick; `make loadtest` runs the same with 32 nodes.
#include <gtest/gtest.h>

#include "tests/load/load_harness.h"

namespace {
std::string Problems(const LoadReport& r) {
  std::string out;
  for (std::size_t i = 0; i < r.problems.size() && i < 40; ++i) out += r.problems[i] + "\n";
  return out;
}

struct LoadCase {
  const char* name;
  int rounds;
  int maintenanceRound;
  int faultPercent;
  unsigned seed;
  bool killsOnly = false;
};

class ManyNodes : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ManyNodes, SharedFilesMatchEveryCallersScreen) {
  const LoadCase& c = GetParam();
  LoadOptions o;
  o.nodes = 6;
  o.idlePlayers = 3;
  o.rounds = c.rounds;
  o.maintenanceRound = c.maintenanceRound;
  o.faultPercent = c.faultPercent;
  o.seed = c.seed;
  o.killsOnly = c.killsOnly;
  o.visitTimeoutMs = 60000;
  LoadReport r = RunLoad(o);
  std::printf("%s\n", LoadFigure(r).c_str());
  EXPECT_TRUE(r.problems.empty()) << Problems(r);
  EXPECT_EQ(r.lost, 0);
  EXPECT_EQ(r.crossed, 0);
  EXPECT_EQ(r.visits, 6 * c.rounds);
  EXPECT_EQ(r.completed + r.faulted, r.visits);
  if (c.killsOnly) {
    EXPECT_GT(r.killed, 0);
    EXPECT_EQ(r.killed, r.faulted);
  }
  // Later rounds stand on what earlier callers bought.
  EXPECT_GT(r.purchases, 0);
}

INSTANTIATE_TEST_SUITE_P(Load, ManyNodes,
                         ::testing::Values(LoadCase{"ThreeDays", 3, -1, 0, 11},
                                           LoadCase{"MaintenanceHalfwayThroughTheSecondDay", 3, 1, 0, 23},
                                           LoadCase{"HangUpsAndSignals", 3, -1, 45, 37},
                                           // Killed at prompts and right behind property keys: what the
                                           // records and files hold must be what the last write put there.
                                           LoadCase{"Kills", 3, -1, 60, 43, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A buyer whose purchase waits for another node's lock on PROPERTY.DAT is
// cut off meanwhile: whether the property ends up sold or not, the money
// must tell the same story.
class CutOffDuringPurchase : public ::testing::TestWithParam<bool> {};

TEST_P(CutOffDuringPurchase, OwnedMeansPaid) {
  bool bought = false, reached = false;
  std::vector<std::string> problems = RunCutOffDuringPurchase(GetParam(), bought, reached);
  std::string all;
  for (const auto& p : problems) all += p + "\n";
  ASSERT_TRUE(reached) << "no affordable property offered in eight days\n" << all;
  EXPECT_TRUE(problems.empty()) << all;
}

INSTANTIATE_TEST_SUITE_P(Load, CutOffDuringPurchase, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "HangUp" : "Sigterm"); });
}  // namespace
