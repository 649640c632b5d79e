/*
 * Turns the platform's tick count into one that keeps rising past midnight, and measures timers
 * against it as a start plus a length. Expiry and time left both derive from TimerElapsed, so
 * reading a timer also samples the clock.
 */
#include "door/timers.h"

#include "platform/platform.h"

namespace {
bool sampled = false;
uint32_t lastTicks = 0;
uint64_t days = 0;
}  // namespace

uint64_t DoorTicks() {
  uint32_t now = platform->Ticks();
  // The count only ever goes back at midnight; the door samples it at least
  // once a second, so each restart is seen.
  if (sampled && now < lastTicks) ++days;
  sampled = true;
  lastTicks = now;
  return days * kTicksPerDay + now;
}

uint32_t TimerTicksFor(int32_t seconds) {
  if (seconds <= 0) return 0;
  // 180 seconds gives 301500 / 92 = 3277 ticks; the product needs 64 bits for large inputs.
  uint64_t ticks = static_cast<uint64_t>(seconds) * 1675 / 92;
  return ticks > kTimerDayCap ? kTimerDayCap : static_cast<uint32_t>(ticks);
}

void StartTimer(DoorTimer& timer, int32_t seconds) {
  timer.start = DoorTicks();
  timer.length = TimerTicksFor(seconds);
}

uint64_t TimerElapsed(const DoorTimer& timer) {
  uint64_t now = DoorTicks();
  return now >= timer.start ? now - timer.start : 0;
}

bool TimerExpired(const DoorTimer& timer) { return TimerElapsed(timer) >= timer.length; }

uint32_t TimerTicksLeft(const DoorTimer& timer) {
  uint64_t e = TimerElapsed(timer);
  return e >= timer.length ? 0 : static_cast<uint32_t>(timer.length - e);
}

int32_t TimerSecondsLeft(const DoorTimer& timer) {
  // The 9 offsets the rounding down: 3277 ticks left gives 180, where without it 179 would come
  // out.
  return static_cast<int32_t>((static_cast<uint64_t>(TimerTicksLeft(timer)) + 9) * 92 / 1675);
}

int32_t TimerMsLeft(const DoorTimer& timer) {
  return static_cast<int32_t>(static_cast<uint64_t>(TimerTicksLeft(timer)) * 10000 / 182);
}
