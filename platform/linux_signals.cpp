#include "platform/linux_signals.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux_tty.h"
#include "platform/platform.h"

volatile sig_atomic_t hangUpSignalled = 0;
volatile sig_atomic_t terminateSignalled = 0;

namespace {
// Signals whose default action ends the process. The door cannot save on
// them, but the line and the sysop's terminal must not be left in raw or
// non-blocking modes for the BBS that gets them back.
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,    SIGILL,  SIGTRAP, SIGSYS, SIGUSR1,
                                 SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR};
// Signals that end the visit the way SIGTERM does: records written, line
// given back. A sysop's Ctrl-C or Ctrl-\ on a console left in its own modes,
// or an init script's SIGINT, must not lose a purchase's payment.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGQUIT};

sigset_t VisitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}
struct sigaction earlier[NSIG];
bool installed = false;

int wakePipe[2] = {-1, -1};

void Wake() {
  const int saved = errno;
  const char byte = 1;
  if (wakePipe[1] >= 0 && ::write(wakePipe[1], &byte, 1) < 0) {
    // Full: a wake is already waiting to be seen.
  }
  errno = saved;
}

void OnHangUp(int) {
  hangUpSignalled = 1;
  Wake();
}
void OnTerminate(int) {
  terminateSignalled = 1;
  Wake();
}

// The wait slices' timer signal: it only has to interrupt the blocked call.
int SliceSignal() { return SIGRTMAX; }
void OnSlice(int) {}

timer_t sliceTimer;
pid_t sliceThread = 0;  // the thread the timer was made for (0: none yet)
bool sliceCaught = false;

void OnFatal(int sig) {
  RestoreAllFdStates();
  if (sig > 0 && sig < NSIG) ::sigaction(sig, &earlier[sig], nullptr);
  // Delivered again once this handler returns (a fault re-executes), now
  // with the action that was there before: the default one ends the process.
  ::raise(sig);
}

void Catch(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: poll and nanosleep return with EINTR
  ::sigaction(sig, &sa, old);
}

// A signal ignored by whoever started us stays ignored.
bool IgnoredAtStart(int sig) {
  struct sigaction old;
  if (::sigaction(sig, nullptr, &old) != 0) return true;
  return old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO);
}

// The slice signal's handler, installed once, by whichever comes first.
void CatchSliceSignal() {
  if (sliceCaught) return;
  Catch(SliceSignal(), OnSlice, nullptr);
  sliceCaught = true;
}

void CatchFatal(int sig) {
  if (sig <= 0 || sig >= NSIG) return;
  ::sigaction(sig, nullptr, &earlier[sig]);
  if (IgnoredAtStart(sig)) return;
  Catch(sig, OnFatal, nullptr);
}
}  // namespace

void InstallSignalHandlers() {
  if (installed) return;
  installed = true;
  if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  Catch(SIGHUP, OnHangUp, nullptr);
  for (int sig : kStopSignals) {
    if (sig == SIGTERM || !IgnoredAtStart(sig)) Catch(sig, OnTerminate, nullptr);
  }
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // A file grown past the size limit fails its write (EFBIG), which the
  // file layer reports as a write error, instead of killing the process
  // before anything is saved.
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  for (int sig : kFatalSignals) CatchFatal(sig);
  for (int sig = SIGRTMIN; sig < SliceSignal(); ++sig) CatchFatal(sig);
  CatchSliceSignal();
  const sigset_t held = VisitSignals();
  ::sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void HoldVisitSignals() {
  const sigset_t held = VisitSignals();
  ::sigprocmask(SIG_BLOCK, &held, nullptr);
}

void HoldOnlyVisitSignals() {
  const sigset_t held = VisitSignals();
  ::sigprocmask(SIG_SETMASK, &held, nullptr);
}

int SignalWakeFd() { return wakePipe[0]; }

void DrainSignalWake() {
  char buf[64];
  while (wakePipe[0] >= 0 && ::read(wakePipe[0], buf, sizeof buf) > 0) {
  }
}

bool StartWaitSlices(long sliceNs) {
  // Its own handler in every process that waits, installed handlers or not
  // (the signal's default action would end the process), and never blocked,
  // even when whoever started the door had it blocked.
  CatchSliceSignal();
  sigset_t slice;
  sigemptyset(&slice);
  sigaddset(&slice, SliceSignal());
  ::sigprocmask(SIG_UNBLOCK, &slice, nullptr);
  const pid_t self = ::gettid();
  if (sliceThread != self) {
    // To this thread only: a signal to the process might interrupt another.
    // (One made for another thread, or before a fork, is left alone.)
    struct sigevent sev;
    std::memset(&sev, 0, sizeof sev);
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = SliceSignal();
    sev._sigev_un._tid = self;
    if (::timer_create(CLOCK_MONOTONIC, &sev, &sliceTimer) != 0) return false;
    sliceThread = self;
  }
  // Again and again, not once: a tick that comes while the waiter is
  // between two blocked calls interrupts nothing, and the next one must.
  struct itimerspec every {};
  every.it_value.tv_nsec = sliceNs;
  every.it_interval.tv_nsec = sliceNs;
  return ::timer_settime(sliceTimer, 0, &every, nullptr) == 0;
}

void StopWaitSlices() {
  if (sliceThread != ::gettid()) return;
  struct itimerspec off {};
  ::timer_settime(sliceTimer, 0, &off, nullptr);
}
