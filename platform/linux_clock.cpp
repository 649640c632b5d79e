#include "platform/linux_clock.h"

#include <time.h>

#include "platform/platform.h"

namespace {
constexpr uint64_t kMsPerDay = 86400000;
}

uint64_t MonotonicNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t MonotonicMs() { return MonotonicNs() / 1000000; }

uint32_t TicksOfDayMs(uint64_t msOfDay) {
  return static_cast<uint32_t>((msOfDay % kMsPerDay) * kTicksPerDay / kMsPerDay);
}

uint32_t TicksAfter(uint32_t startTicks, uint64_t elapsedMs) {
  // The BIOS count runs kTicksPerDay a day: exactly 18.2065 a second.
  // Whole days add whole cycles, so only the rest of a day counts.
  uint64_t elapsed = elapsedMs % kMsPerDay * kTicksPerDay / kMsPerDay;
  return static_cast<uint32_t>((startTicks + elapsed) % kTicksPerDay);
}
