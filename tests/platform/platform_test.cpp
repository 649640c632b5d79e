// The Linux platform as a whole. Each case runs in a child process: the
// platform takes signals, standard input and output, and ends the process.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/linux_clock.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace {

// An ending by exit fills exitCode and leaves signal at 0; death by a signal fills signal and
// leaves exitCode at -1. A test that checks either one therefore also tells the two endings apart.
struct Outcome {
  int exitCode = -1;
  int signal = 0;
  std::string report;
};

// Both descriptors are set only in the child, after the fork; the parent's copies stay -1. They
// are globals so that test bodies can call Report and Ready without being handed anything.
int reportFd = -1;
int readyFd = -1;

// Writes straight to the pipe without stdio, because the child may end through _exit, which
// flushes no buffers. The pipe holds the text until the parent gets round to reading it.
void Report(const std::string& s) {
  ssize_t r = write(reportFd, s.data(), s.size());
  (void)r;
}
// Tells the parent that the child is about to wait.
void Ready() {
  // One byte per call, and WaitReady takes one byte per call, so the nth WaitReady in the parent
  // matches the nth Ready in the child.
  ssize_t r = write(readyFd, "r", 1);
  (void)r;
}

// Reads until end of file, which a pipe gives only once every copy of its write end is closed.
// Callers must close their own write end first or this blocks for good.
std::string ReadAll(int fd) {
  std::string s;
  char buf[512];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no end of data, so the read is tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    s.append(buf, static_cast<std::size_t>(r));
  }
  return s;
}

// Moves descriptors 0 and 1 only; standard error stays the test runner's unless a test replaces
// it.
void Quiet() {
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  close(null);
}

// Runs `child` in a child process (standard input and output on /dev/null
// unless it moves them); `parent` runs meanwhile with the child's pid and
// may wait for its Ready().
Outcome InChild(const std::function<void()>& child, const std::function<void(pid_t, int ready)>& parent = nullptr) {
  // The first pipe carries the report, the second the Ready bytes. If either cannot be made, the
  // default Outcome comes back, whose exitCode of -1 fails a check for a normal exit.
  int rep[2], rdy[2];
  if (pipe(rep) != 0 || pipe(rdy) != 0) return {};
  std::fflush(nullptr);  // the child's exit flushes stdio: nothing of ours may be left in it
  pid_t pid = fork();
  if (pid == 0) {
    // The child keeps only the write ends, the parent only the read ends.
    close(rep[0]);
    close(rdy[0]);
    reportFd = rep[1];
    readyFd = rdy[1];
    Quiet();
    child();
    // A body that returns normally counts as exit code 0. _exit skips the exit handlers and static
    // destructors inherited from the test program.
    _exit(0);
  }
  // Without these closes the parent would hold write ends itself: ReadAll would not see end of
  // file, and WaitReady could not notice a dead child.
  close(rep[1]);
  close(rdy[1]);
  if (parent) parent(pid, rdy[0]);
  Outcome o;
  // Read before waitpid: end of file arrives when the child is gone, and a child blocked on a full
  // pipe could otherwise not finish.
  o.report = ReadAll(rep[0]);
  close(rep[0]);
  close(rdy[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  return o;
}

// Gives up after 10 seconds. If the child dies without calling Ready, poll wakes on the hang-up,
// read returns 0 and the result is false at once.
bool WaitReady(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return false;
  char c;
  return read(fd, &c, 1) == 1;
}

std::string Bool(bool b) { return b ? "1" : "0"; }

TEST(LinuxPlatform, SignalsSetCarrierAndTerminateApart) {
  Outcome o = InChild([] {
    int sv[2];
    // sv[0] becomes the line, named to the platform through the environment as "fd:" and its
    // number. sv[1] stays open in this process, so the line has a living peer and only the signal
    // can drop the carrier.
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    setenv("DEEDCR_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    Platform* p = MakeLinuxPlatform();
    // A separate exit code tells a failed open from a wrong report.
    if (!p->LineOpen(1, true)) _exit(10);
    std::string s = Bool(p->LineCarrier());
    // A signal that a process sends itself, if it is not blocked, arrives before kill returns, so
    // the next line can check its effect without waiting.
    kill(getpid(), SIGHUP);
    s += Bool(p->LineCarrier()) + Bool(p->TerminateRequested());
    kill(getpid(), SIGTERM);
    s += Bool(p->TerminateRequested());
    Report(s);
  });
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.report, "1001") << "carrier up, SIGHUP drops it, SIGTERM asks to end";
}

// No LineOpen here, so there is no carrier to drop. SIGHUP then counts as a request to end, where
// the case above, with an open line, expects it to leave TerminateRequested false.
TEST(LinuxPlatform, HangUpSignalWithoutALineEndsALocalVisit) {
  Outcome o = InChild([] {
    Platform* p = MakeLinuxPlatform();
    std::string s = Bool(p->TerminateRequested());
    kill(getpid(), SIGHUP);
    Report(s + Bool(p->TerminateRequested()));
  });
  EXPECT_EQ(o.report, "01");
}

TEST(LinuxPlatform, WaitAndSleepReturnEarlyOnSignals) {
  Outcome o = InChild(
      [] {
        Platform* p = MakeLinuxPlatform();
        uint64_t t0 = MonotonicMs();
        Ready();
        // Two long waits are cut short in turn: the parent ends this one with SIGTERM and the
        // Sleep below with SIGHUP. The Ready before each starts the parent's delay.
        p->WaitForInput(5000, false);
        uint64_t t1 = MonotonicMs();
        Ready();
        p->Sleep(5000);
        uint64_t t2 = MonotonicMs();
        Report(std::to_string(t1 - t0) + " " + std::to_string(t2 - t1) + " " + Bool(p->TerminateRequested()));
      },
      [](pid_t pid, int ready) {
        ASSERT_TRUE(WaitReady(ready));
        // Ready is sent just before the wait begins, so 100 ms gives the child time to be inside
        // it when the signal comes.
        usleep(100000);
        kill(pid, SIGTERM);
        ASSERT_TRUE(WaitReady(ready));
        usleep(100000);
        kill(pid, SIGHUP);
      });
  long wait = -1, sleep = -1;
  int term = -1;
  // Asking for all three numbers catches a child that died before reporting; the times would
  // otherwise keep their -1 and pass the upper limits.
  ASSERT_EQ(std::sscanf(o.report.c_str(), "%ld %ld %d", &wait, &sleep, &term), 3) << o.report;
  // Far above the 100 ms delay and far below the 5000 ms asked for, so a slow machine passes and a
  // wait that ignores the signal fails.
  EXPECT_LT(wait, 2500);
  EXPECT_LT(sleep, 2500);
  EXPECT_EQ(term, 1);
}

// A signal that comes after the door last looked at the flags but before the
// wait begins still ends the wait at once (the door's next look sees it).
TEST(LinuxPlatform, SignalJustBeforeTheWaitEndsItAtOnce) {
  for (int sig : {SIGTERM, SIGHUP}) {
    Outcome o = InChild([sig] {
      Platform* p = MakeLinuxPlatform();
      kill(getpid(), sig);
      uint64_t t0 = MonotonicMs();
      p->WaitForInput(5000, false);
      uint64_t t1 = MonotonicMs();
      p->WaitForInput(200, false);  // the wake was taken: a later wait lasts its time
      uint64_t t2 = MonotonicMs();
      Report(std::to_string(t1 - t0) + " " + std::to_string(t2 - t1));
    });
    long first = -1, second = -1;
    ASSERT_EQ(std::sscanf(o.report.c_str(), "%ld %ld", &first, &second), 2) << o.report;
    EXPECT_LT(first, 1000) << "signal " << sig;
    // Set slightly below the 200 ms asked for, to allow for rounding to whole milliseconds.
    EXPECT_GE(second, 190) << "signal " << sig;
  }
}

TEST(LinuxPlatform, WaitBlocksUntilLineInputOrTheTimeout) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Outcome o = InChild(
      [&] {
        // The pair was made before the fork, so both processes hold both ends. Each closes the one
        // it does not use, which leaves one owner per end.
        close(sv[1]);
        setenv("DEEDCR_COM2", ("fd:" + std::to_string(sv[0])).c_str(), 1);
        Platform* p = MakeLinuxPlatform();
        if (!p->LineOpen(2, false)) _exit(10);
        uint64_t t0 = MonotonicMs();
        // The parent writes only after the Ready below, so nothing can arrive during this first
        // wait.
        p->WaitForInput(150, false);
        uint64_t t1 = MonotonicMs();
        Ready();
        p->WaitForInput(5000, false);
        uint64_t t2 = MonotonicMs();
        uint8_t buf[8];
        // The wait must leave the byte for the reader: the report expects a count of 1 here.
        long n = p->LineRead(buf, sizeof buf);
        Report(std::to_string(t1 - t0) + " " + std::to_string(t2 - t1) + " " + std::to_string(n));
      },
      [&](pid_t, int ready) {
        close(sv[0]);
        ASSERT_TRUE(WaitReady(ready));
        usleep(100000);
        ASSERT_EQ(write(sv[1], "k", 1), 1);
      });
  close(sv[1]);
  long idle = -1, woke = -1, n = -9;
  ASSERT_EQ(std::sscanf(o.report.c_str(), "%ld %ld %ld", &idle, &woke, &n), 3) << o.report;
  EXPECT_GE(idle, 140) << "no input: the wait lasts its time";
  EXPECT_LT(woke, 2500) << "input ends the wait";
  EXPECT_EQ(n, 1);
}

TEST(LinuxPlatform, WaitForRoomIsNotWokenByInput) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Outcome o = InChild(
      [&] {
        close(sv[1]);
        setenv("DEEDCR_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
        Platform* p = MakeLinuxPlatform();
        if (!p->LineOpen(1, true)) _exit(10);
        std::string block(65536, 'z');
        // Fills the line until LineWrite takes nothing. The limit of 200 blocks of 65536 bytes,
        // about 13 MB, stops the loop if the line never reports itself full.
        for (int i = 0; i < 200; ++i)
          if (p->LineWrite(reinterpret_cast<const uint8_t*>(block.data()), block.size()) == 0) break;
        Ready();  // the line is full; the caller types
        // Lets the parent's byte arrive first, so that input is already pending when the wait for
        // room starts.
        usleep(100000);
        uint64_t t0 = MonotonicMs();
        // With true as second argument the wait is for room to write. The line is full and nobody
        // reads, so it must last its 200 ms although a byte waits to be read.
        p->WaitForInput(200, true);
        uint64_t t1 = MonotonicMs();
        Ready();  // the caller reads
        p->WaitForInput(5000, true);
        uint64_t t2 = MonotonicMs();
        Report(std::to_string(t1 - t0) + " " + std::to_string(t2 - t1));
      },
      [&](pid_t, int ready) {
        close(sv[0]);
        ASSERT_TRUE(WaitReady(ready));
        ASSERT_EQ(write(sv[1], "k", 1), 1);
        ASSERT_TRUE(WaitReady(ready));
        usleep(100000);
        std::string sink(1 << 20, '\0');
        // Non-blocking, so that the loop below ends once the socket is drained instead of waiting
        // for more.
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        while (read(sv[1], sink.data(), sink.size()) > 0) {
        }
      });
  close(sv[1]);
  long full = -1, room = -1;
  ASSERT_EQ(std::sscanf(o.report.c_str(), "%ld %ld", &full, &room), 2) << o.report;
  EXPECT_GE(full, 190) << "input waiting does not end a wait for room";
  EXPECT_LT(room, 2500) << "room ends it";
}

TEST(LinuxPlatform, OpenFailsForWhatCannotBeOpened) {
  Outcome o = InChild([] {
    setenv("DEEDCR_COM3", "/dev/no-such-port", 1);
    setenv("DEEDCR_COM4", "fd:977", 1);
    setenv("DEEDCR_COM5", "fd:seven", 1);
    Platform* p = MakeLinuxPlatform();
    // One platform object tries all three: a missing device, a descriptor number that is not open
    // and a descriptor that is no number. Each must come back false and leave the process running
    // for the next.
    Report(Bool(p->LineOpen(3, false)) + Bool(p->LineOpen(4, true)) + Bool(p->LineOpen(5, true)));
  });
  EXPECT_EQ(o.report, "000");
}

TEST(LinuxPlatform, HeadlessLogGoesToStandardErrorButNeverToTheCaller) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  Outcome o = InChild([&] {
    // Standard error is replaced before the platform is made, so it has the pipe from the start.
    dup2(err[1], 2);
    close(err[0]);
    Platform* p = MakeLinuxPlatform();
    p->ConsoleLog("PROPERTY.DAT not found!");
    p->ConsoleLog("Halting!!!\a");
    Screen s;
    p->ConsolePresent(s);  // headless: nothing drawn anywhere

    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    setenv("DEEDCR_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    if (!p->LineOpen(1, true)) _exit(10);
    // Done after LineOpen, so a check of standard error made only at start-up or at the open would
    // miss that it now leads to the caller.
    dup2(sv[0], 2);  // standard error is the caller's socket
    p->ConsoleLog("not for the caller");
    p->LineRelease();
    p->ConsoleLog("Runtime error 2 at X.");  // still the caller's after the release
    // An empty socket then gives -1 at once, reported as "nothing"; a blocking read would hang in
    // the very case that should pass.
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    char buf[64];
    ssize_t n = read(sv[1], buf, sizeof buf);
    Report(n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "nothing");
  });
  // The parent's copy of the write end must go before ReadAll, or end of file would not come.
  close(err[1]);
  std::string logged = ReadAll(err[0]);
  close(err[0]);
  // The bell in the second message is left out of the log, and each message gets a line end.
  EXPECT_EQ(logged, "PROPERTY.DAT not found!\nHalting!!!\n");
  EXPECT_EQ(o.report, "nothing");
}

// A pty pair, the slave cooked as a BBS hands it over.
struct Pty {
  // The test process keeps both ends open, so the terminal outlives the child and its settings can
  // still be read.
  int master = -1, slave = -1;
  termios original{};
  Pty() {
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    termios t;
    tcgetattr(slave, &t);
    t.c_lflag |= ECHO | ICANON | ISIG;
    t.c_oflag |= OPOST | ONLCR;
    tcsetattr(slave, TCSANOW, &t);
    // Read back rather than copied from t, so the comparison starts from what the terminal really
    // took.
    tcgetattr(slave, &original);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  // Terminal settings belong to the device, and O_NONBLOCK to the open file that the child's dup2
  // copies share. Looking through the parent's own descriptor therefore shows what the child left
  // behind.
  bool Restored() const {
    termios now;
    tcgetattr(slave, &now);
    return now.c_lflag == original.c_lflag && now.c_iflag == original.c_iflag && now.c_oflag == original.c_oflag &&
           now.c_cflag == original.c_cflag && (fcntl(slave, F_GETFL) & O_NONBLOCK) == 0;
  }
  // Waits up to firstMs for the first output, then takes 50 ms of silence as the end. Returns an
  // empty string if nothing comes.
  std::string Drain(int firstMs = 300) {
    std::string got;
    pollfd p{master, POLLIN, 0};
    int ms = firstMs;
    while (poll(&p, 1, ms) > 0) {
      char buf[4096];
      ssize_t r = read(master, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
      ms = 50;
    }
    return got;
  }
};

// The BBS's way: the caller's pty on standard input and output.
void CallerOnStdio(const Pty& pty) {
  dup2(pty.slave, 0);
  dup2(pty.slave, 1);
  // A value inherited from the environment would name another line; without one, these tests
  // expect port 1 to be standard input and output.
  unsetenv("DEEDCR_COM1");
}

TEST(LinuxPlatform, ExitGivesTheCallersTerminalBack) {
  Pty pty;
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  Outcome o = InChild([&] {
    CallerOnStdio(pty);
    dup2(err[1], 2);  // the BBS's log
    Platform* p = MakeLinuxPlatform();
    if (!p->LineOpen(1, true)) _exit(10);
    termios t;
    tcgetattr(0, &t);
    // Read before Exit, which undoes both settings. The expected "01" means line editing off and
    // non-blocking on.
    Report(Bool(t.c_lflag & ICANON) + Bool(fcntl(0, F_GETFL) & O_NONBLOCK));
    Screen s;
    s.PutPlain('Z');
    p->ConsolePresent(s);  // the console is headless: the caller is on standard output
    p->ConsoleLog("local only");
    // Exit ends the process itself. A return from it would reach InChild's _exit(0), and the check
    // for 7 would fail.
    p->Exit(7);
  });
  EXPECT_EQ(o.exitCode, 7);
  EXPECT_EQ(o.report, "01") << "raw and non-blocking while open";
  EXPECT_TRUE(pty.Restored());
  EXPECT_EQ(pty.Drain(50), "") << "nothing local reached the caller";
  close(err[1]);
  EXPECT_EQ(ReadAll(err[0]), "local only\n");
  close(err[0]);
}

TEST(LinuxPlatform, LogBeforeTheLineOpensStaysOffTheCallersTerminal) {
  Pty pty;
  Outcome o = InChild([&] {
    CallerOnStdio(pty);
    dup2(pty.slave, 2);  // everything on the caller's pty, as some BBSes do
    Platform* p = MakeLinuxPlatform();
    Screen s;
    p->ConsolePresent(s);  // taken for a sysop's terminal until the line says otherwise
    p->ConsoleLog("before the line");
    if (!p->LineOpen(1, true)) _exit(10);
    p->ConsoleLog("after the line");
    p->Exit(0);
  });
  EXPECT_EQ(o.exitCode, 0);
  std::string seen = pty.Drain(100);
  // Both log messages contain "the line", so one search covers the one before the open and the one
  // after it.
  EXPECT_EQ(seen.find("the line"), std::string::npos) << testing::PrintToString(seen);
  EXPECT_NE(seen.find("\x1b[?1049l"), std::string::npos) << "the screen drawn is taken away again";
}

TEST(LinuxPlatform, CrashStillGivesTheTerminalBack) {
  Pty pty;
  Outcome o = InChild([&] {
    CallerOnStdio(pty);
    Platform* p = MakeLinuxPlatform();
    if (!p->LineOpen(1, true)) _exit(10);
    raise(SIGABRT);
    // Reached only if raise returns, that is, if the signal was swallowed. The outcome would then
    // show exit code 20 and no signal.
    _exit(20);
  });
  EXPECT_EQ(o.signal, SIGABRT) << "the signal's own action ends the process";
  EXPECT_TRUE(pty.Restored());
}

TEST(LinuxPlatform, SysopTerminalIsConsoleAndKeyboard) {
  Pty pty;
  Outcome o = InChild(
      [&] {
        // All three standard descriptors are the terminal and no line is opened, so the platform
        // has to take it for the sysop's own.
        dup2(pty.slave, 0);
        dup2(pty.slave, 1);
        dup2(pty.slave, 2);
        Platform* p = MakeLinuxPlatform();
        Screen s;
        for (char c : std::string("Hello")) s.PutPlain(static_cast<uint8_t>(c));
        // cells counts from 0 with the row first, so this is row 25, column 1.
        s.cells[24][0].ch = 'S';
        p->ConsolePresent(s);
        std::string keys;
        long lastWait = 0;
        // An overall limit, so that missing keys end in a failed comparison and not in a hang.
        uint64_t end = MonotonicMs() + 8000;
        int got = 0;
        while (got < 3 && MonotonicMs() < end) {
          uint64_t t0 = MonotonicMs();
          p->WaitForInput(3000, false);
          int k = p->LocalKey();
          // A wait without a key does not count, and t0 is set again on the next round. lastWait
          // thus covers only the round that gave the key, in the end the one for the lone ESC.
          if (k == kNoKey) continue;
          lastWait = static_cast<long>(MonotonicMs() - t0);
          keys += std::to_string(k) + " ";
          ++got;
        }
        termios t;
        tcgetattr(0, &t);
        Report(keys + "| " + std::to_string(lastWait) + " " + Bool(t.c_lflag & ECHO));
        p->ConsoleLog("Runtime error 2 at X.");
        p->Exit(0);
      },
      [&](pid_t, int) {
        // The first drawing serves as the ready signal: keys are sent only after the platform has
        // shown its screen.
        std::string shown = pty.Drain(5000);
        EXPECT_NE(shown.find("\x1b[?1049h"), std::string::npos) << "alternate screen while running";
        EXPECT_NE(shown.find("Hello"), std::string::npos);
        // ESC O P is what a terminal sends for F1. The letter follows in the same write, so the
        // platform must find where the sequence ends: the report has kExtendedKey | 59, then 97.
        ASSERT_EQ(write(pty.master, "\x1bOPa", 4), 4);
        // The pause makes the next ESC arrive alone, with nothing behind it to complete a
        // sequence.
        usleep(200000);
        ASSERT_EQ(write(pty.master, "\x1b", 1), 1);
        std::string rest = pty.Drain(5000);
        std::size_t leave = rest.find("\x1b[?1049l");
        ASSERT_NE(leave, std::string::npos) << "normal screen back at the end";
        // The drawn text "Hello" has no "a", so one seen before the screen is left could only be
        // an echo of the key.
        EXPECT_EQ(rest.substr(0, leave).find('a'), std::string::npos) << "keys are not echoed";
        EXPECT_NE(rest.find("Runtime error 2 at X.\r\n", leave), std::string::npos)
            << "a log line the alternate screen took is shown after it";
      });
  EXPECT_EQ(o.exitCode, 0);
  long wait = -1;
  int echo = -1;
  std::string keys = o.report.substr(0, o.report.find('|'));
  EXPECT_EQ(keys, std::to_string(kExtendedKey | 59) + " 97 27 ");
  ASSERT_EQ(std::sscanf(o.report.c_str() + o.report.find('|') + 1, "%ld %d", &wait, &echo), 2) << o.report;
  EXPECT_LT(wait, 1000) << "a lone ESC waits its short time, not the whole timeout";
  EXPECT_EQ(echo, 0);
  EXPECT_TRUE(pty.Restored());
}

TEST(LinuxClock, TicksRunAtTheBiosRateAndWrapAtMidnight) {
  // The rate is about 18.2 ticks a second and fractions are cut: 1000 ms gives 18, 10000 ms gives
  // 182.
  EXPECT_EQ(TicksAfter(0, 1000), 18u);
  EXPECT_EQ(TicksAfter(0, 10000), 182u);
  EXPECT_EQ(TicksAfter(100, 3600000), 100u + 65543u);
  // 100 ms is 1.8 ticks, cut to 1. One past the last tick of the day is 0.
  EXPECT_EQ(TicksAfter(kTicksPerDay - 1, 100), 0u);
  EXPECT_EQ(TicksAfter(5, 86400000), 5u) << "a whole day later, the same count";
  EXPECT_EQ(TicksOfDayMs(0), 0u);
  // The last millisecond must still give the last tick, not kTicksPerDay, which is out of range.
  EXPECT_EQ(TicksOfDayMs(86399999), kTicksPerDay - 1);
  EXPECT_EQ(TicksOfDayMs(43200000), kTicksPerDay / 2);
}

TEST(LinuxPlatform, RandomStaysInRangeAndCoversIt) {
  Outcome o = InChild([] {
    Platform* p = MakeLinuxPlatform();
    p->Randomize();
    int seen[6] = {};
    // A range of 0 must give 0 instead of dividing by zero, and a range of 1 has only 0 to give.
    bool inRange = p->Random(0) == 0 && p->Random(1) == 0;
    // About 100 draws for each of the six values, so missing one by chance is practically ruled
    // out.
    for (int i = 0; i < 600; ++i) {
      uint32_t v = p->Random(6);
      // Checked before counting, because the value is the index into seen.
      if (v >= 6) inRange = false;
      else ++seen[v];
    }
    bool all = true;
    for (int n : seen) all = all && n > 0;
    CalendarDate d = p->Today();
    uint32_t h = p->TimeOfDayHundredths();
    // One digit per check, so the failing one shows by its place. 8640000 is 24 * 60 * 60 * 100,
    // the hundredths in a day. The year check relies on the machine's clock being set.
    Report(Bool(inRange) + Bool(all) + Bool(d.year >= 2024 && d.month >= 1 && d.month <= 12 && d.weekday <= 6) +
           Bool(h < 8640000) + Bool(p->Ticks() < kTicksPerDay));
  });
  EXPECT_EQ(o.report, "11111");
}

}  // namespace
