// The BBS's side of a remote visit: the user's terminal in raw mode on one
// end, the module's pseudo-terminal on the other.
#include <cerrno>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "lordsim/lordsim.h"
#include "common/cp437.h"

namespace {
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ChildHasExited(int pid) {
  siginfo_t info{};
  // WNOWAIT: the caller still reaps it and reads its exit code.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

enum class Flow { Open, ChildSideClosed, UserSideClosed };

Flow PassFromChild(int master) {
  char buf[4096];
  ssize_t n = read(master, buf, sizeof buf);
  if (n > 0) {
    return WriteAll(1, Cp437StreamToUtf8(std::string_view(buf, static_cast<std::size_t>(n)))) ? Flow::Open
                                                                                               : Flow::UserSideClosed;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Flow::Open;
  return Flow::ChildSideClosed;  // EIO: no one holds the pty slave any more
}
}  // namespace

bool RelayVisit(int master, int pid) {
  termios saved{};
  bool rawTerminal = isatty(0) && tcgetattr(0, &saved) == 0;
  if (rawTerminal) {
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  Flow flow = Flow::Open;
  Utf8KeysToCp437 keys;  // the terminal is UTF-8 both ways
  while (flow == Flow::Open) {
    pollfd fds[2] = {{master, POLLIN, 0}, {0, POLLIN, 0}};
    int ready = poll(fds, 2, 200);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) flow = PassFromChild(master);
    if (flow == Flow::Open && fds[1].revents) {
      char buf[1024];
      ssize_t n = read(0, buf, sizeof buf);
      if (n > 0) {
        WriteAll(master, keys.Convert(std::string_view(buf, static_cast<std::size_t>(n))));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        flow = Flow::UserSideClosed;
      }
    }
    if (flow == Flow::Open && ChildHasExited(pid)) {
      // A program the module left behind may hold the pty; what the module
      // wrote last is still shown.
      pollfd p{master, POLLIN, 0};
      while (poll(&p, 1, 50) > 0 && PassFromChild(master) == Flow::Open) {
      }
      flow = Flow::ChildSideClosed;
    }
  }
  if (rawTerminal) tcsetattr(0, TCSADRAIN, &saved);
  return flow == Flow::UserSideClosed;
}
