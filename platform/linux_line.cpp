/*
 * Works out what a port stands for, opens it through the matching transport, then reads, writes,
 * watches and releases it through one LinuxLine. The openers fill in the descriptors and call
 * TakeLineDescriptors, and set the kind, which LineIsOpen tests, only once that has succeeded.
 * Reads and writes give a byte count, 0 for "try again", kLineHangUp or kLineError. A hang-up seen
 * by one call stays in hungUp, so later writes and carrier checks fail without touching the
 * descriptor. ReleaseLine resets the whole struct.
 */
#include "platform/linux_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux_tty.h"
#include "platform/platform.h"

namespace {
// A modem line is asked about its carrier at most this often: the door
// asks before every character it writes.
constexpr uint64_t kModemCheckMs = 20;

// Takes 0 to 1000000 with `stop` directly after the digits and leaves `end` on that character; on
// failure fd and end are untouched. errno is cleared first because strtol reports overflow there
// but never resets it.
bool ParseFd(const char* s, char stop, int& fd, const char*& end) {
  char* e = nullptr;
  errno = 0;
  long v = std::strtol(s, &e, 10);
  if (e == s || errno != 0 || v < 0 || v > 1000000 || *e != stop) return false;
  fd = static_cast<int>(v);
  end = e;
  return true;
}
}  // namespace

bool ChooseLineTarget(const char* setting, int port, bool fossil, LineTarget& out) {
  out = LineTarget{};
  if (setting && *setting) {
    if (std::strcmp(setting, "stdio") == 0) {
      out.kind = LineKind::Stdio;
      return true;
    }
    if (std::strncmp(setting, "telnet:", 7) == 0) {
      const char* end = nullptr;
      out.kind = LineKind::Descriptor;
      out.telnet = true;
      if (!ParseFd(setting + 7, '\0', out.readFd, end)) return false;
      out.writeFd = out.readFd;
      return true;
    }
    if (std::strncmp(setting, "fd:", 3) == 0) {
      const char* end = nullptr;
      const char* s = setting + 3;
      out.kind = LineKind::Descriptor;
      if (ParseFd(s, '\0', out.readFd, end)) {
        out.writeFd = out.readFd;
        return true;
      }
      // For "fd:5,6" the parse above fails at the comma; this one reads 5, leaves end on the
      // comma, and reads 6 from the character after it.
      return ParseFd(s, ',', out.readFd, end) && ParseFd(end + 1, '\0', out.writeFd, end);
    }
    out.kind = LineKind::Device;
    out.path = setting;
    return true;
  }
  if (fossil) {
    out.kind = LineKind::Stdio;
  } else {
    out.kind = LineKind::Device;
    // Ports count from 1 and ttyS devices from 0: port 1 is /dev/ttyS0.
    out.path = "/dev/ttyS" + std::to_string(port - 1);
  }
  return true;
}

bool OpenLine(LinuxLine& line, const LineTarget& target) {
  switch (target.kind) {
    case LineKind::Stdio: return OpenStdioLine(line);
    case LineKind::Device: return OpenDeviceLine(line, target.path);
    case LineKind::Descriptor:
      if (!OpenDescriptorLine(line, target.readFd, target.writeFd)) return false;
      line.telnet = target.telnet;
      return true;
    case LineKind::None: break;
  }
  return false;
}

bool TakeLineDescriptors(LinuxLine& line) {
  bool shared = line.writeFd == line.readFd;
  // Both recorded before either changes: they may share one open file.
  line.savedSlots[0] = SaveFdState(line.readFd);
  line.savedSlots[1] = shared ? -1 : SaveFdState(line.writeFd);
  if (line.savedSlots[0] < 0 || (!shared && line.savedSlots[1] < 0)) {
    RestoreFdState(line.savedSlots[0]);
    RestoreFdState(line.savedSlots[1]);
    line.savedSlots[0] = line.savedSlots[1] = -1;
    return false;
  }
  line.hasModes = SavedModes(line.savedSlots[0], line.found) ||
                  (!shared && SavedModes(line.savedSlots[1], line.found));
  int fds[2] = {line.readFd, line.writeFd};
  for (int i = 0; i < (shared ? 1 : 2); ++i) {
    int flags = ::fcntl(fds[i], F_GETFL);
    // Added to the flags already set, so those survive. O_NONBLOCK belongs to the open file, so
    // any process sharing it sees the change until the release.
    if (flags >= 0) ::fcntl(fds[i], F_SETFL, flags | O_NONBLOCK);
    if (::isatty(fds[i])) SetRawModes(fds[i]);
  }
  // Carrier-detect means something only on a modem line that reports it
  // and whose owner has not said to ignore it (CLOCAL).
  int bits = 0;
  // CLOCAL is looked up in the modes as found, since the descriptors are raw by now. Where
  // TIOCMGET fails, the carrier is not watched and counts as up.
  line.watchCarrier = line.hasModes && !(line.found.c_cflag & CLOCAL) && ::ioctl(line.readFd, TIOCMGET, &bits) == 0;
  line.hungUp = false;
  line.carrierLost = false;
  line.modemChecked = false;
  return true;
}

bool LineIsOpen(const LinuxLine& line) { return line.kind != LineKind::None; }

long ReadLine(LinuxLine& line, uint8_t* buf, std::size_t n) {
  if (!LineIsOpen(line)) return kLineHangUp;
  // A zero-length read would return 0 and be taken for end of file below.
  if (n == 0) return 0;
  ssize_t r = ::read(line.readFd, buf, n);
  if (r > 0) return line.telnet ? static_cast<long>(TelnetInput(line, buf, static_cast<std::size_t>(r))) : r;
  if (r == 0) {
    line.hungUp = true;  // end of file: the other side closed
    return kLineHangUp;
  }
  switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
      // A write or a poll may have set hungUp while input was still waiting, so the read is tried
      // first and the hang-up reported when it brings nothing.
      return line.hungUp ? kLineHangUp : 0;
    case EIO:
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
      line.hungUp = true;
      return kLineHangUp;
    default:
      return kLineError;
  }
}

long WriteLine(LinuxLine& line, const uint8_t* buf, std::size_t n) {
  if (!LineIsOpen(line) || line.hungUp) return kLineHangUp;
  if (n == 0) return 0;
  if (line.telnet) return TelnetWrite(line, buf, n);
  return LineWriteResult(line, ::write(line.writeFd, buf, n));
}

// Must directly follow the write, while errno is still its own. A short count is passed on as it
// is, so the caller has to send the rest.
long LineWriteResult(LinuxLine& line, ssize_t r) {
  if (r >= 0) return r;
  switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
      return 0;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case EIO:
      line.hungUp = true;
      return kLineHangUp;
    default:
      return kLineError;
  }
}

bool LineCarrierUp(LinuxLine& line, uint64_t nowMs) {
  if (!LineIsOpen(line) || line.hungUp || line.carrierLost) return false;
  if (!line.watchCarrier) return true;
  // Asked at 1000 ms, calls up to 1019 answer from memory and 1020 asks again. modemChecked makes
  // the first call ask whatever the clock says.
  if (line.modemChecked && nowMs - line.modemCheckedMs < kModemCheckMs) return true;
  line.modemChecked = true;
  line.modemCheckedMs = nowMs;
  int bits = 0;
  // A failed ioctl does not count as a drop, but a drop seen once lasts until the line is opened
  // anew.
  if (::ioctl(line.readFd, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CAR)) line.carrierLost = true;
  return !line.carrierLost;
}

void ReleaseLine(LinuxLine& line) {
  if (!LineIsOpen(line)) return;
  RestoreFdState(line.savedSlots[1]);
  RestoreFdState(line.savedSlots[0]);
  if (line.ownsFds) {
    // Standard descriptors named as the line stay open for the process.
    if (line.readFd > STDERR_FILENO) ::close(line.readFd);
    // One descriptor used both ways is closed once; by a second close its number might belong to
    // another file.
    if (line.writeFd != line.readFd && line.writeFd > STDERR_FILENO) ::close(line.writeFd);
  }
  line = LinuxLine{};
}

// speed_t values are codes, not rates, hence the table. A speed not listed gives 0, the same as
// B0.
long LineSpeed(const termios& t) {
  static constexpr struct {
    speed_t code;
    long bps;
  } kSpeeds[] = {{B0, 0},         {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
                 {B150, 150},     {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},
                 {B1800, 1800},   {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
                 {B38400, 38400}, {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
                 {B921600, 921600}};
  speed_t s = cfgetospeed(&t);
  for (const auto& e : kSpeeds)
    if (e.code == s) return e.bps;
  return 0;
}

// PARODD counts only with PARENB: 9600 with PARENB alone, CS7 and no CSTOPB gives "9600 E71".
std::string DescribeLineModes(const termios& t) {
  char parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
  int bits = 8;
  switch (t.c_cflag & CSIZE) {
    case CS5: bits = 5; break;
    case CS6: bits = 6; break;
    case CS7: bits = 7; break;
    default: bits = 8; break;
  }
  int stops = (t.c_cflag & CSTOPB) ? 2 : 1;
  return std::to_string(LineSpeed(t)) + " " + parity + std::to_string(bits) + std::to_string(stops);
}
