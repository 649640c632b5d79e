// Door timers in BIOS clock ticks (18.2 a second, restarting at midnight).
#pragma once

#include <cstdint>

struct DoorTimer {
  uint64_t start = 0;   // tick count at the start, days counted (see DoorTicks)
  uint32_t length = 0;  // ticks
};

inline constexpr uint32_t kTimerDayCap = 1573040;  // a timer runs at most one day

// The tick count with the midnight restarts counted, so that a timer that
// spans midnight (or a whole day) still runs out at its end.
uint64_t DoorTicks();
// Length in ticks for s seconds: s * 1675 div 92, capped at one day; 0 for s <= 0.
uint32_t TimerTicksFor(int32_t seconds);
void StartTimer(DoorTimer& timer, int32_t seconds);
uint64_t TimerElapsed(const DoorTimer& timer);
bool TimerExpired(const DoorTimer& timer);
uint32_t TimerTicksLeft(const DoorTimer& timer);
// (ticks left + 9) * 92 div 1675.
int32_t TimerSecondsLeft(const DoorTimer& timer);
// Milliseconds until it runs out (0 when it has), for the idle wait.
int32_t TimerMsLeft(const DoorTimer& timer);
