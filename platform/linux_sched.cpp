#include "platform/linux_sched.h"

#include <linux/sched.h>
#include <linux/sched/types.h>
#include <sys/syscall.h>
#include <unistd.h>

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
