#include "platform/linux_sched.h"

#include <linux/sched.h>
#include <linux/sched/types.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>

namespace {
// The scheduler's floor for a requested slice.
constexpr unsigned long long kShortSliceNs = 100000;

int nesting = 0;
bool refused = false;

bool GetAttr(sched_attr& a) {
  a = sched_attr{};
  return ::syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) == 0;
}

// Asks for `sliceNs` (0: the default), keeping the policy and nice value
// in force now (a sysop may have reniced the node meanwhile).
void AskSlice(unsigned long long sliceNs) {
  if (refused) return;
  sched_attr a;
  if (!GetAttr(a) || (a.sched_policy != SCHED_NORMAL && a.sched_policy != SCHED_BATCH)) {
    refused = true;
    return;
  }
  a.size = sizeof a;
  a.sched_flags &= SCHED_FLAG_RESET_ON_FORK;  // only that one may not be dropped
  a.sched_runtime = sliceNs;
  a.sched_deadline = a.sched_period = 0;
  if (::syscall(SYS_sched_setattr, 0, &a, 0) != 0) refused = true;
}
}  // namespace

void BeginShortSlices() {
  if (nesting++ == 0) AskSlice(kShortSliceNs);
}

void EndShortSlices() {
  if (nesting == 0) return;
  if (--nesting == 0) AskSlice(0);
}

unsigned long long CurrentSliceNs() {
  sched_attr a;
  return GetAttr(a) ? a.sched_runtime : 0;
}

bool RunsOnSeveralCpus() {
  // The raw call: <sched.h>'s cpu_set_t and the kernel's types above do not
  // go in one file.
  static const bool several = [] {
    unsigned long mask[16] = {};
    const long bytes = ::syscall(SYS_sched_getaffinity, 0, sizeof mask, mask);
    int cpus = 0;
    for (long i = 0; i < bytes / static_cast<long>(sizeof mask[0]); ++i) cpus += std::popcount(mask[i]);
    return cpus > 1;
  }();
  return several;
}
