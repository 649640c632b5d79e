#include "platform/linux_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux_tty.h"

volatile sig_atomic_t hangUpSignalled = 0;
volatile sig_atomic_t terminateSignalled = 0;

namespace {
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGINT, SIGQUIT};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction earlier[kFatalCount];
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

void OnFatal(int sig) {
  RestoreAllFdStates();
  for (int i = 0; i < kFatalCount; ++i) {
    if (kFatalSignals[i] == sig) {
      ::sigaction(sig, &earlier[i], nullptr);
      break;
    }
  }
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
}  // namespace

void InstallSignalHandlers() {
  if (installed) return;
  installed = true;
  if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  Catch(SIGHUP, OnHangUp, nullptr);
  Catch(SIGTERM, OnTerminate, nullptr);
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  for (int i = 0; i < kFatalCount; ++i) {
    struct sigaction old;
    ::sigaction(kFatalSignals[i], nullptr, &old);
    // A signal ignored by whoever started us stays ignored.
    if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) {
      earlier[i] = old;
      continue;
    }
    Catch(kFatalSignals[i], OnFatal, &earlier[i]);
  }
}

int SignalWakeFd() { return wakePipe[0]; }

void DrainSignalWake() {
  char buf[64];
  while (wakePipe[0] >= 0 && ::read(wakePipe[0], buf, sizeof buf) > 0) {
  }
}
