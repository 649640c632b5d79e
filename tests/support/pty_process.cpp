/*
 * Starts a program on a pty or a socket, or with its line attached later, and plays the caller at
 * the other end. master_ is the current line, read without blocking into output_, which keeps
 * growing, so WaitFor also matches text that arrived earlier. Standard error has its own pipe.
 * Reap records the program's end once; ended_ then keeps later calls from waiting on or signalling
 * a pid that may belong to another process.
 */
#include "tests/support/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {
// Monotonic, so a change of the system clock cannot stretch or cut a deadline.
long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The argument vector for execv, made before the fork: a child of a program
// with threads must not allocate before exec (another thread may hold the
// allocator's lock).
std::vector<char*> ExecArgs(const std::vector<std::string>& argv) {
  // The pointers lead into the strings of `argv`, which must stay alive until the exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// The child's last steps: into `cwd`, the added environment, the program.
[[noreturn]] void RunProgram(std::vector<char*>& args, const std::string& cwd, const std::vector<std::string>& env) {
  // Through Wait, 126 shows a failed chdir and 127 a failed exec.
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
  // putenv keeps the pointer and makes no copy; the strings last until the exec replaces the
  // process.
  for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
  ::execv(args[0], args.data());
  ::_exit(127);
}

// The parent's end of the pipe the program's standard error goes to.
int ErrorsFrom(int errPipe[2]) {
  ::close(errPipe[1]);
  ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  // Without blocking, errors() can return what has arrived while the program still runs.
  return errPipe[0];
}
}  // namespace

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::vector<std::string>& env, const std::vector<int>& passFds) {
  int errPipe[2];
  if (::pipe(errPipe) != 0) return;
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  std::vector<char*> args = ExecArgs(argv);
  // The child gets the pty as its controlling terminal on 0, 1 and 2; descriptor 2 is then
  // redirected to the pipe.
  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    ::dup2(errPipe[1], 2);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    // Out of the way first, so that no target number overwrites a source.
    int count = static_cast<int>(passFds.size());
    // With passFds {4, 3}, a direct dup2(4, 3) would destroy the second source. The copies also
    // lose close-on-exec, so they survive the exec.
    for (int i = 0; i < count; ++i) ::dup2(passFds[static_cast<std::size_t>(i)], 500 + i);
    for (int i = 0; i < count; ++i) ::dup2(500 + i, 3 + i);
    // Nothing of the test's other programs goes along: a pty master kept
    // open here would keep that caller's line up after its HangUp.
    ::close_range(static_cast<unsigned>(3 + count), ~0U, 0);
    RunProgram(args, cwd, env);
  }
  errFd_ = ErrorsFrom(errPipe);
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::vector<std::string>& env, int socketAt) {
  int errPipe[2];
  int pair[2] = {-1, -1};
  if (::pipe(errPipe) != 0) return;
  // A number below 3 is refused because it would replace a standard stream.
  if (socketAt != kLineLater && (socketAt < 3 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0))
    return;
  std::vector<char*> args = ExecArgs(argv);
  pid_ = ::fork();
  if (pid_ == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(errPipe[1], 2);
    if (pair[1] >= 0 && pair[1] != socketAt) ::dup2(pair[1], socketAt);  // without close-on-exec
    // dup2 onto the same number changes nothing, so here the flag is cleared by hand.
    if (pair[1] == socketAt) ::fcntl(socketAt, F_SETFD, 0);
    // For socketAt 5 this closes 3 and 4, and the next call closes 6 and up.
    if (socketAt > 3) ::close_range(3, static_cast<unsigned>(socketAt) - 1, 0);
    ::close_range(socketAt > 2 ? static_cast<unsigned>(socketAt) + 1 : 3, ~0U, 0);
    RunProgram(args, cwd, env);
  }
  errFd_ = ErrorsFrom(errPipe);
  // While the parent held this copy, the program's exit would not show as the end of the stream.
  if (pair[1] >= 0) ::close(pair[1]);
  if (pair[0] >= 0) Attach(pair[0]);
}

// Takes ownership of `fd`. The first pty stays open, since closing its master would send the
// program a SIGHUP.
void PtyProcess::Attach(int fd) {
  if (master_ >= 0 && ::isatty(master_) && idlePty_ < 0) idlePty_ = master_;
  else if (master_ >= 0) ::close(master_);
  master_ = fd;
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

std::string PtyProcess::PtyOutput() {
  std::string got;
  char buf[4096];
  ssize_t n;
  while (idlePty_ >= 0 && (n = ::read(idlePty_, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// poll reports POLLHUP unasked once no process holds the terminal side open.
bool PtyProcess::PtyHeldOpen() {
  pollfd p{idlePty_, 0, 0};
  return idlePty_ >= 0 && ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

PtyProcess::~PtyProcess() {
  if (idlePty_ >= 0) ::close(idlePty_);
  // SIGKILL cannot be ignored, so the wait ends and no zombie stays behind.
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (errFd_ >= 0) ::close(errFd_);
}

// With WNOHANG, wait4 returns 0 while the program runs, which gives false here.
bool PtyProcess::Reap(int options) {
  int st;
  struct rusage ru {};
  if (::wait4(pid_, &st, options, &ru) != pid_) return false;
  ended_ = true;
  status_ = st;
  cpuMicros_ = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000L + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  return true;
}

void PtyProcess::ReadSome(int timeoutMs) {
  if (master_ < 0) {
    // Sleeps in place of the poll, so the callers' loops do not spin after a hang-up.
    if (timeoutMs > 0) ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return;
  }
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    output_.append(buf, static_cast<std::size_t>(n));
  }
}

void PtyProcess::Send(const std::string& keys) {
  if (master_ < 0) return;
  std::size_t done = 0;
  long start = NowMs();
  // Gives up after 5 seconds. Between tries it reads, because a program stuck on its own output
  // may not take input until that is drained.
  while (done < keys.size() && NowMs() - start < 5000) {
    ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else ReadSome(10);
  }
}

bool PtyProcess::WaitFor(const std::string& text, int timeoutMs) {
  long end = NowMs() + timeoutMs;
  while (output_.find(text) == std::string::npos) {
    long left = end - NowMs();
    if (left <= 0) return false;
    if (!ended_) {
      if (Reap(WNOHANG)) {
        // Output may still be buffered after the exit; one last read decides without waiting out
        // the deadline.
        ReadSome(50);
        return output_.find(text) != std::string::npos;
      }
    }
    // Short slices let the loop notice the program's end soon.
    ReadSome(static_cast<int>(left < 50 ? left : 50));
  }
  return true;
}

// Collects output for the whole time given, even if the program falls silent or ends.
void PtyProcess::Drain(int timeoutMs) {
  long end = NowMs() + timeoutMs;
  while (NowMs() < end) ReadSome(static_cast<int>(end - NowMs()));
}

void PtyProcess::HangUp() {
  if (master_ >= 0) ::close(master_);
  // Makes later Send calls do nothing and ReadSome only sleep.
  master_ = -1;
}

void PtyProcess::Signal(int sig) {
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

// Returns -1 on a timeout and leaves the program running.
int PtyProcess::Wait(int timeoutMs) {
  long end = NowMs() + timeoutMs;
  while (!ended_) {
    if (Reap(WNOHANG)) break;
    if (NowMs() >= end) return -1;
    // Keeps emptying the line: a program blocked on a full one would never exit.
    ReadSome(20);
  }
  ReadSome(0);
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

const std::string& PtyProcess::errors() {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(errFd_, buf, sizeof buf);
    if (n <= 0) break;
    errors_.append(buf, static_cast<std::size_t>(n));
  }
  return errors_;
}
