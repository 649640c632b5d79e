#include "door/timers.h"

#include "platform/platform.h"

uint32_t TimerTicksFor(int32_t seconds) {
  if (seconds <= 0) return 0;
  uint64_t ticks = static_cast<uint64_t>(seconds) * 1675 / 92;
  return ticks > kTicksPerDay ? kTicksPerDay : static_cast<uint32_t>(ticks);
}

void StartTimer(DoorTimer& timer, int32_t seconds) {
  timer.start = platform->Ticks();
  timer.length = TimerTicksFor(seconds);
}

uint32_t TimerElapsed(const DoorTimer& timer) {
  uint32_t now = platform->Ticks();
  return now >= timer.start ? now - timer.start : now + kTicksPerDay - timer.start;
}

bool TimerExpired(const DoorTimer& timer) { return TimerElapsed(timer) >= timer.length; }

uint32_t TimerTicksLeft(const DoorTimer& timer) {
  uint32_t e = TimerElapsed(timer);
  return e >= timer.length ? 0 : timer.length - e;
}

int32_t TimerSecondsLeft(const DoorTimer& timer) {
  return static_cast<int32_t>((static_cast<uint64_t>(TimerTicksLeft(timer)) + 9) * 92 / 1675);
}

int32_t TimerMsLeft(const DoorTimer& timer) {
  return static_cast<int32_t>(static_cast<uint64_t>(TimerTicksLeft(timer)) * 10000 / 182);
}
