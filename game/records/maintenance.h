// The weekly reset of property ownership, counted in DCRDATE.DAT.
#pragma once

#include <cstdint>

inline constexpr const char* kDateFile = "DCRDATE.DAT";
// Files written by replacement that every node shares are left to the node
// writing them this long: a leftover older than this is no live node's.
inline constexpr int64_t kSharedLeftoverSeconds = 3600;

struct MaintenanceDate {
  int16_t lastDay = 0;
  uint8_t dayCount = 0;
};

void WeeklyCheck();
void PropertyMaintenance();
