// Many nodes at once: real deedcr processes, each on its own pty with its
// own caller, on one LORD directory, driven through whole visits; then the
// shared files are checked against what each caller's screen showed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoadOptions {
  int nodes = 6;
  int idlePlayers = 3;         // PLAYER.DAT records of players who never play
  int rounds = 2;              // each round is a new day for every caller
  int maintenanceRound = -1;   // round (from 0) in which DCRDATE.DAT is set to 8 halfway
  int faultPercent = 0;        // share of visits that get a hang-up or a signal (SIGKILL among them)
  bool killsOnly = false;      // every such cut a SIGKILL
  unsigned seed = 1;
  int visitTimeoutMs = 120000;
  bool verbose = false;
  // Mounts of one shared file system, as on several machines: the LORD
  // directory is made under the first, and node n runs through mount
  // n % size. Empty: one directory in /tmp.
  std::vector<std::string> mounts;
};

struct LoadReport {
  int nodes = 0;
  int visits = 0;           // started
  int completed = 0;        // ended by the module itself (exit 0) without a fault
  int faulted = 0;          // hung up or signalled on purpose
  int killed = 0;           // of those, killed with SIGKILL
  // A kill between a debit and its effect loses that one amount (a rent
  // whose letter, a price whose ownership was never written); never more.
  int amountsLostToKills = 0;
  int64_t goldLostToKills = 0;
  int lost = 0;             // callers whose record is missing or holds other values
  int crossed = 0;          // records, letters or screens that carry another caller
  int purchases = 0;
  int refusedLate = 0;      // "Too late" refusals
  int rents = 0;            // rents seen on screen
  int letters = 0;          // letters found in the mail files
  int maintenancePasses = 0;
  double seconds = 0;       // wall time of the visits
  std::vector<std::string> problems;
  std::vector<std::string> roundLines;  // one figure line per round (RoundFigure)
};

LoadReport RunLoad(const LoadOptions& options);
// "nodes N, visits completed C of V (F cut off on purpose, K of them killed), records lost L, crossed X, R visits/s"
std::string LoadFigure(const LoadReport& report);
// One round's part of a report: "visits completed C of V, records lost L, crossed X, ..."
std::string RoundFigure(const LoadReport& round);

// One visit on a fresh directory in which the buyer's record write is held
// up by a lock the test holds, while the buyer is cut off (hang-up when
// `hangUp`, else SIGTERM). Returns problems found; `bought` tells whether
// the property ended up owned by the caller (the case the test is after).
std::vector<std::string> RunCutOffDuringPurchase(bool hangUp, bool& bought, bool& reached);
