// Door timers: ticks, the midnight restart, seconds left.
#include <gtest/gtest.h>

#include <string>

#include "door/timers.h"
#include "platform/platform.h"
#include "tests/support/fake_platform.h"

TEST(Timers, LengthIsCappedAtOneDay) {
  EXPECT_EQ(TimerTicksFor(60), 1092u);  // 60 * 1675 div 92
  EXPECT_EQ(TimerTicksFor(180), 3277u);
  EXPECT_EQ(TimerTicksFor(0), 0u);
  EXPECT_EQ(TimerTicksFor(-5), 0u);
  // Already capped: 86400 * 1675 div 92 would be 1573043.
  EXPECT_EQ(TimerTicksFor(86400), 1573040u);
  // The product, 3350000000, does not fit in a signed 32-bit integer.
  EXPECT_EQ(TimerTicksFor(2000000), 1573040u);
}

TEST(Timers, RunOutAndSecondsLeftOnTheFakeClock) {
  const struct {
    const char* name;
    // Started 100 ticks before midnight, a timer meets the restart after about five seconds, so
    // both such rows cross it.
    uint32_t startTicks;
    int32_t seconds;
    uint64_t afterMs;
    bool expired;
    // After 86000 seconds a whole-day timer has 431 left, not 400: on this clock its ticks last
    // some 31 seconds beyond 86400.
    int32_t secondsLeft;
  } cases[] = {
      {"fresh", 1000, 60, 0, false, 60},
      {"almost out", 1000, 60, 59000, false, 1},
      {"out", 1000, 60, 60000, true, 0},
      {"none", 1000, 0, 0, true, 0},
      {"negative", 1000, -30, 0, true, 0},
      {"before midnight", kTicksPerDay - 100, 60, 30000, false, 30},
      {"across midnight", kTicksPerDay - 100, 60, 60000, true, 0},
      {"a whole day is not yet out", 5000, 86400, 86000000, false, 431},
      {"a whole day runs out", 5000, 86400, 86431000, true, 0},
  };
  for (const auto& c : cases) {
    ChildResult r = RunInChild("", [&](FakePlatform& f) { f.startTicks = c.startTicks; }, [&] {
      DoorTimer t;
      StartTimer(t, c.seconds);
      // The clock is read at least once a second during a visit.
      for (uint64_t done = 0; done < c.afterMs;) {
        uint64_t step = c.afterMs - done < 1000 ? c.afterMs - done : 1000;
        platform->Sleep(static_cast<int>(step));
        // Called for its clock reading, the result dropped; after a whole day the tick count is
        // back near its start, so two readings alone could not show the time gone.
        TimerExpired(t);
        done += step;
      }
      std::string out = std::to_string(TimerExpired(t)) + " " + std::to_string(TimerSecondsLeft(t));
      // Static, so that the captureless exit hook can still read it once this function's locals
      // are gone.
      static std::string kept;
      kept = out;
      static_cast<FakePlatform*>(platform)->onExit = [](std::string& extra) { extra = kept; };
    });
    // The bool prints as 0 or 1, so "fresh" gives "0 60".
    EXPECT_EQ(r.extra, std::to_string(c.expired) + " " + std::to_string(c.secondsLeft)) << c.name;
  }
}
