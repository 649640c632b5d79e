// Scheduling of a node while other nodes may be waiting on it.
#pragma once

// While a node waits for a lock or holds it, every other node that wants the
// lock waits on it: a holder put aside by the scheduler for a few time
// slices (many nodes scanning at once leave more runnable processes than
// processors) keeps them all waiting, and so does a waiter that is handed the
// lock but not run. For that time the node asks for the shortest time slice
// the scheduler grants, which it uses to run such a process first and to let
// it preempt on waking (a scheduler without such requests ignores it); its
// share of the processor is unchanged. Nested: the slice returns to the
// default at the last end. Only for the normal and batch policies; a
// scheduler that refuses the request is not asked again.
void BeginShortSlices();
void EndShortSlices();

// The slice asked for now, in ns (0: unknown), for the tests.
unsigned long long CurrentSliceNs();

// Whether this process may run on more than one processor: only then can
// another process that holds a lock run while this one tries it again
// without sleeping. Asked once.
bool RunsOnSeveralCpus();
