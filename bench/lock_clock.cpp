// A preload for make bench: times the whole-file write locks a program takes
// with fcntl (how long it waited for each, how long it held it) and appends
// one line per lock to the file named by LOCK_CLOCK_LOG. The wait runs from
// the first try, whatever tries and waits come between it and the lock.
// Only the benchmark loads it; the programs it watches are not built with it.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
using FcntlFn = int (*)(int, int, ...);

long long NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long firstTryAt = -1;  // of the lock being waited for (-1: none)
long long lockedAt = -1;
long long waitedNs = 0;

void Log(long long waitNs, long long holdNs) {
  const char* path = std::getenv("LOCK_CLOCK_LOG");
  if (!path) return;
  char line[64];
  int n = std::snprintf(line, sizeof line, "%lld %lld\n", waitNs, holdNs);
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, line, static_cast<size_t>(n)) < 0) {
  }
  ::close(fd);
}
}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
  static FcntlFn real = reinterpret_cast<FcntlFn>(dlsym(RTLD_NEXT, "fcntl"));
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const bool setLock = cmd == F_SETLK || cmd == F_SETLKW;
  const auto* fl = static_cast<const struct flock*>(arg);
  const bool wholeFile = setLock && fl && fl->l_start == 0 && fl->l_len == 0;
  const long long before = NowNs();
  int r = real(fd, cmd, arg);
  const int err = errno;
  const long long after = NowNs();
  if (wholeFile && fl->l_type == F_WRLCK) {
    if (firstTryAt < 0) firstTryAt = before;
    if (r == 0) {
      lockedAt = after;
      waitedNs = after - firstTryAt;
      firstTryAt = -1;
    } else if (err != EINTR && err != EAGAIN && err != EACCES && err != EDEADLK) {
      firstTryAt = -1;  // given up: no wait to time
    }
  } else if (wholeFile && fl->l_type == F_UNLCK && lockedAt >= 0) {
    Log(waitedNs, before - lockedAt);
    lockedAt = -1;
  }
  errno = err;
  return r;
}
