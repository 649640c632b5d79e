// Signals of a door's life: the BBS hangs up (SIGHUP) or takes the node
// down (SIGTERM); a crash must still give the terminals back.
#pragma once

#include <csignal>

extern volatile sig_atomic_t hangUpSignalled;
extern volatile sig_atomic_t terminateSignalled;

// SIGHUP and SIGTERM set the flags above (without SA_RESTART, so a blocked
// poll or sleep returns); SIGPIPE is ignored (a closed line shows as EPIPE);
// fatal signals restore the recorded terminal states, then take their
// earlier action. Safe to call more than once.
void InstallSignalHandlers();

// Readable once SIGHUP or SIGTERM has come: a wait that polls it returns even
// when the signal arrived between the last look at the flags and the poll.
int SignalWakeFd();
// Empties it after such a wake (the flags stay set).
void DrainSignalWake();
