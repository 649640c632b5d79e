// The weekly reset of property ownership, counted in DCRDATE.DAT.
#pragma once

#include <cstdint>

struct MaintenanceDate {
  int16_t lastDay = 0;
  uint8_t dayCount = 0;
};

void WeeklyCheck();
void PropertyMaintenance();
