// The BIOS-style clock on Linux: ticks of 1/18.2 s counted from the time of
// day at start-up and advanced by the monotonic clock, so that setting the
// wall clock never ends or lengthens a visit.
#pragma once

#include <cstdint>

// Nanoseconds and milliseconds of the monotonic clock.
uint64_t MonotonicNs();
uint64_t MonotonicMs();
// Tick count of a time of day given in milliseconds since midnight.
uint32_t TicksOfDayMs(uint64_t msOfDay);
// Tick count `elapsedMs` after a start at `startTicks`, wrapping at midnight.
uint32_t TicksAfter(uint32_t startTicks, uint64_t elapsedMs);
