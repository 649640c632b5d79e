// The coverage counters of this program, for a child process to hand back
// to libFuzzer in its parent. Built without coverage of its own, so that its
// view of the linker's section bounds cannot stand in for the compiler's.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
extern uint8_t __start___sancov_cntrs[];
extern uint8_t __stop___sancov_cntrs[];
}

std::size_t CoverageCounterBytes() { return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs); }
void SaveCoverageCounters(uint8_t* to) { std::memcpy(to, __start___sancov_cntrs, CoverageCounterBytes()); }
void RestoreCoverageCounters(const uint8_t* from) { std::memcpy(__start___sancov_cntrs, from, CoverageCounterBytes()); }
