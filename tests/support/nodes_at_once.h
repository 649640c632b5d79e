// Several nodes started in the same instant: forked children, each on its
// own fake platform in the LORD directory, held on a pipe until the parent
// closes it so that their file work races for real.
#pragma once

#include <functional>
#include <map>
#include <string>

struct NodesAtOnce {
  std::map<int, int> exitCodes;    // exit code (128 + signal for a kill) -> nodes
  std::map<int, int> dailyIndexOf;  // node -> the DCR.DAT record it reported
};

// Each child runs `prepare(node)`, waits for the release, runs `race(node)`
// and reports game.dailyIndex. A fatal failure when a report is garbled.
void RunNodesAtOnce(const std::string& dir, int nodes, const std::function<void(int)>& prepare,
                    const std::function<void(int)>& race, NodesAtOnce& result);
