// Signals of a door's life: the BBS hangs up (SIGHUP) or takes the node
// down (SIGTERM); a crash must still give the terminals back.
#pragma once

#include <csignal>

extern volatile sig_atomic_t hangUpSignalled;
extern volatile sig_atomic_t terminateSignalled;

// SIGHUP sets the first flag, SIGTERM, SIGINT and SIGQUIT the second
// (without SA_RESTART, so a blocked poll or sleep returns); SIGPIPE and
// SIGXFSZ are ignored (a closed line shows as EPIPE, a file over the size
// limit as EFBIG); every other catchable signal that would end the process
// restores the recorded descriptor and terminal states, then takes its
// earlier action. Safe to call more than once. The signals it handles are
// unblocked at its end: held by HoldVisitSignals (platform.h) since the
// start, or blocked by whoever started the door (a BBS thread's mask is
// inherited through exec), one that came meanwhile is delivered then.
void InstallSignalHandlers();

// Readable once SIGHUP or SIGTERM has come: a wait that polls it returns even
// when the signal arrived between the last look at the flags and the poll.
int SignalWakeFd();
// Empties it after such a wake (the flags stay set).
void DrainSignalWake();

// A wait blocked in the kernel (for a record lock) is cut into slices: while
// started, a timer signal comes every `sliceNs` to this thread and interrupts
// the blocked call (EINTR), so the waiter can look at what sends no signal
// (a socket's peer closing, the sysop's keys). False when no timer could be
// made; the caller must then not block.
bool StartWaitSlices(long sliceNs);
void StopWaitSlices();
