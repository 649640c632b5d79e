// The platform of a real run on Linux: the pieces of linux_*.cpp put
// together behind the Platform interface.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/shown_text.h"
#include "platform/linux_clock.h"
#include "platform/linux_console.h"
#include "platform/linux_keyboard.h"
#include "platform/linux_line.h"
#include "platform/linux_signals.h"
#include "platform/linux_syslog.h"
#include "platform/linux_tty.h"
#include "platform/platform.h"

namespace {

// A door started with standard input, output or error closed would give
// their numbers to the next files it opens, and a console line meant for
// standard error would then be written into a record file: each closed one
// is held by the null device, as if the BBS had passed that.
void HoldStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

// Identity of a file, kept so that it can still be recognised once closed.
struct FileId {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  dev_t rdev = 0;
  bool isChar = false;
};

FileId IdOf(int fd) {
  FileId id;
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return id;
  id.known = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.rdev = st.st_rdev;
  id.isChar = S_ISCHR(st.st_mode);
  return id;
}

// The null device: a standard error there keeps nothing.
bool IsNullDevice(const FileId& id) {
  struct stat st;
  return id.known && id.isChar && ::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == id.rdev;
}

bool SameId(const FileId& a, const FileId& b) {
  if (!a.known || !b.known) return false;
  if (a.dev == b.dev && a.ino == b.ino) return true;
  return a.isChar && b.isChar && a.rdev == b.rdev;
}

// A log line for a byte-oriented log (standard error, the system log, the
// sysop's log file, a terminal): CP437 as UTF-8, the module's closing bell
// left out, and every other control byte written as \xHH, so that a name
// or a path cannot drive the sysop's terminal or forge a line of the log.
std::string LogText(const std::string& line) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  const std::size_t end = !line.empty() && line.back() == '\a' ? line.size() - 1 : line.size();
  for (std::size_t i = 0; i < end; ++i) {
    auto b = static_cast<unsigned char>(line[i]);
    if (IsControlByte(b)) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else if (b < 128) {
      out += line[i];
    } else {
      AppendCp437AsUtf8(out, b);
    }
  }
  return out;
}

enum class ConsoleMode { Undecided, Terminal, Headless };

class LinuxPlatform;
LinuxPlatform* running = nullptr;

class LinuxPlatform : public Platform {
 public:
  LinuxPlatform() {
    HoldStandardDescriptors();
    InstallSignalHandlers();
    startMs_ = MonotonicMs();
    startTicks_ = TicksOfDayMs(static_cast<uint64_t>(TimeOfDayHundredths()) * 10);
    consoleMode_ = ::isatty(STDOUT_FILENO) ? ConsoleMode::Undecided : ConsoleMode::Headless;
    running = this;
    std::atexit([] {
      if (running) running->RestoreEverything();
    });
  }

  bool LineOpen(int port, bool fossil) override {
    if (LineIsOpen(line_)) ReleaseLine(line_);
    std::string name = "DEEDCR_COM" + std::to_string(port);
    LineTarget target;
    if (!ChooseLineTarget(std::getenv(name.c_str()), port, fossil, target)) return false;
    // Standard input goes back to how it was found before a line may take
    // it: the line records its modes as found.
    keyboard_.Stop();
    if (!OpenLine(line_, target)) return false;
    lineIds_[0] = IdOf(line_.readFd);
    lineIds_[1] = IdOf(line_.writeFd);
    FileId out = IdOf(STDOUT_FILENO);
    if (IsLine(out)) {
      // The caller is on standard output: nothing local may be drawn there.
      std::vector<std::string> kept;
      kept.swap(console_.kept);
      if (consoleMode_ == ConsoleMode::Terminal) console_.Stop();
      consoleMode_ = ConsoleMode::Headless;
      for (const auto& l : kept) LogHeadless(l);
    }
    return true;
  }

  std::string LineSettings() override {
    if (!LineIsOpen(line_) || !line_.hasModes) return "0 N81";
    return DescribeLineModes(line_.found);
  }

  long LineCallerSpeed() override { return LineIsOpen(line_) && line_.hasModes ? LineSpeed(line_.found) : 0; }

  long LineRead(uint8_t* buf, std::size_t n) override {
    long r = ReadLine(line_, buf, n);
    readFailed_ = r == kLineError;
    return r;
  }
  long LineWrite(const uint8_t* buf, std::size_t n) override { return WriteLine(line_, buf, n); }

  bool LineCarrier() override {
    if (hangUpSignalled) return false;
    return LineCarrierUp(line_, MonotonicMs());
  }

  void LineRelease() override { ReleaseLine(line_); }

  int LocalKey() override {
    StartKeyboard();
    return keyboard_.Key(MonotonicMs());
  }

  void ConsolePresent(Screen& screen) override {
    if (consoleMode_ == ConsoleMode::Undecided) {
      consoleMode_ = console_.Start() ? ConsoleMode::Terminal : ConsoleMode::Headless;
    }
    if (consoleMode_ != ConsoleMode::Terminal) return;
    console_.Present(screen);
    screen.dirty = false;
    if (!console_.Active()) consoleMode_ = ConsoleMode::Headless;
  }

  void SetLogNode(int node) override { node_ = node; }
  bool ConsoleShown() override { return consoleMode_ != ConsoleMode::Headless; }

  void ConsoleLog(const std::string& text) override {
    const std::string logged = LogText(text);
    SysopLogLine(logPath_, kIdent, node_, logged);
    FileId err = IdOf(STDERR_FILENO);
    if (consoleMode_ != ConsoleMode::Headless) {
      // The door has drawn the line into the screen; a standard error of
      // its own (a log file) gets it as well, and one that is the console's
      // terminal gets it once the alternate screen is gone.
      if (SameId(err, IdOf(STDOUT_FILENO))) console_.Keep(logged);
      else if (err.known) WriteFully(STDERR_FILENO, logged + "\n");
      return;
    }
    LogHeadless(logged);
  }

  void WaitForInput(int timeoutMs, bool lineWrite) override {
    StartKeyboard();
    if (timeoutMs < 0) timeoutMs = 0;
    pollfd fds[3];
    int n = 0;
    int lineAt = -1, keyAt = -1, wakeAt = -1;
    if (SignalWakeFd() >= 0) {
      wakeAt = n;
      fds[n++] = pollfd{SignalWakeFd(), POLLIN, 0};
    }
    bool lineUp = LineIsOpen(line_) && !line_.hungUp;
    if (lineWrite) {
      // Waiting for room only: whoever waits for room reads nothing, so
      // input waking the wait would make it spin while the caller types.
      if (lineUp) {
        lineAt = n;
        fds[n++] = pollfd{line_.writeFd, POLLOUT, 0};
      }
    } else {
      // A line whose read has just failed may well stay "readable": it is
      // left out of this wait, which is kept short, so that the door reads
      // it again soon but never spins on it.
      if (readFailed_ && timeoutMs > kAfterReadErrorMs) timeoutMs = kAfterReadErrorMs;
      if (lineUp && !readFailed_) {
        lineAt = n;
        fds[n++] = pollfd{line_.readFd, POLLIN, 0};
      }
      if (keyboard_.Active()) {
        keyAt = n;
        fds[n++] = pollfd{keyboard_.fd, POLLIN, 0};
      }
      int deadline = keyboard_.decoder.MsToDeadline(MonotonicMs());
      if (deadline >= 0 && deadline < timeoutMs) timeoutMs = deadline;
    }
    // A modem's carrier-detect is only seen by asking: once a second.
    if (lineUp && line_.watchCarrier && timeoutMs > 1000) timeoutMs = 1000;
    int r = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
    if (r <= 0) return;
    if (wakeAt >= 0 && (fds[wakeAt].revents & POLLIN)) DrainSignalWake();
    // A hang-up wakes every later wait at once: it is recorded, and the
    // line is left out of them.
    short gone = lineWrite ? (POLLHUP | POLLERR | POLLNVAL) : (POLLHUP | POLLNVAL);
    if (lineAt >= 0 && (fds[lineAt].revents & gone)) line_.hungUp = true;
    if (keyAt >= 0 && (fds[keyAt].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[keyAt].revents & POLLIN)) {
      keyboard_.Stop();
      keyboard_.gone = true;
    }
  }

  void Sleep(int ms) override {
    if (ms <= 0) return;
    uint64_t end = MonotonicMs() + static_cast<uint64_t>(ms);
    while (!hangUpSignalled && !terminateSignalled) {
      uint64_t now = MonotonicMs();
      if (now >= end) return;
      uint64_t left = end - now;
      timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
      if (::nanosleep(&ts, nullptr) == 0) return;
      if (errno != EINTR) return;
    }
  }

  uint32_t Ticks() override { return TicksAfter(startTicks_, MonotonicMs() - startMs_); }

  uint32_t TimeOfDayHundredths() override {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    time_t t = ts.tv_sec;
    ::localtime_r(&t, &local);
    uint32_t seconds = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    return seconds * 100 + static_cast<uint32_t>(ts.tv_nsec / 10000000);
  }

  CalendarDate Today() override {
    time_t t = ::time(nullptr);
    tm local;
    ::localtime_r(&t, &local);
    CalendarDate d;
    d.year = local.tm_year + 1900;
    d.month = local.tm_mon + 1;
    d.day = local.tm_mday;
    d.weekday = local.tm_wday;  // 0 Sunday, as DOS gives it
    return d;
  }

  void Randomize() override { generator_.seed(TimeOfDayHundredths()); }

  uint32_t Random(uint32_t range) override {
    if (range == 0) return 0;
    return std::uniform_int_distribution<uint32_t>(0, range - 1)(generator_);
  }

  bool TerminateRequested() override {
    // With no caller's line a hang-up can only be the sysop's terminal going.
    return terminateSignalled || (hangUpSignalled && !LineIsOpen(line_));
  }

  [[noreturn]] void Exit(int code) override {
    RestoreEverything();
    std::fflush(nullptr);
    ::_exit(code);
  }

  void RestoreEverything() {
    keyboard_.Stop();
    ReleaseLine(line_);
    if (consoleMode_ != ConsoleMode::Headless) console_.Stop();
    RestoreAllFdStates();
  }

 private:
  LinuxLine line_;
  FileId lineIds_[2];  // kept after the release: the caller's terminal stays the caller's
  LocalKeyboard keyboard_;
  TerminalConsole console_;
  ConsoleMode consoleMode_ = ConsoleMode::Undecided;
  uint64_t startMs_ = 0;
  uint32_t startTicks_ = 0;
  std::mt19937 generator_{1};
  static constexpr const char* kIdent = "deedcr";
  int node_ = -1;
  std::string logPath_ = SysopLogPath();
  bool readFailed_ = false;  // the line's last read reported an error
  static constexpr int kAfterReadErrorMs = 100;

  void LogHeadless(const std::string& text) {
    // Never onto the caller's screen: with standard error on the caller's
    // line (or nowhere) the line goes to the system log instead.
    FileId err = IdOf(STDERR_FILENO);
    if (!err.known || IsLine(err) || IsNullDevice(err)) {
      SystemLogLine(kIdent, node_, text);
      return;
    }
    WriteFully(STDERR_FILENO, text + "\n");
  }

  bool IsLine(const FileId& id) const { return SameId(id, lineIds_[0]) || SameId(id, lineIds_[1]); }

  void StartKeyboard() {
    if (keyboard_.Active() || keyboard_.gone) return;
    if (!::isatty(STDIN_FILENO) || IsLine(IdOf(STDIN_FILENO))) return;
    keyboard_.Start();
  }
};

}  // namespace

Platform* MakeLinuxPlatform() { return new LinuxPlatform; }
