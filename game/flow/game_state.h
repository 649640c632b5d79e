// The module's run-time values, one instance for the whole run.
#pragma once

#include <cstdint>

#include "game/records/daily_record.h"

struct GameState {
  DailyRecord daily;
  // Record numbers of DCR.DAT: whole 32-bit values, never wrapped.
  uint32_t dailyIndex = 0;
  uint32_t scanCount = 0;
  bool scanFound = false;
  // Set once the day test has searched DCR.DAT: the registration goes by
  // what it found instead of reading the file again.
  bool daySearched = false;
  uint16_t today = 0;
  int16_t rollsTaken = 0;
  int16_t dice = 0;
  int16_t passStart = 0;
  int16_t landedSquare = 0;
  // True once `daily` is the caller's own record, found or placed in DCR.DAT
  // at dailyIndex; until then the exit path writes no daily record.
  bool dailyHeld = false;
};

extern GameState game;
