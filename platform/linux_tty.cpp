/*
 * Remembers the file status flags and terminal modes of up to eight descriptors, so that they can
 * be put back one at a time or all together from a signal handler. SaveFdState hands out the slot
 * number that SavedModes and RestoreFdState take. SetRawModes records nothing itself, so the state
 * must be saved before it is called. A signal may arrive between two steps, so the order of writes
 * to the table matters.
 */
#include "platform/linux_tty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {
struct SavedFd {
  volatile sig_atomic_t used = 0;
  int fd = -1;
  int flags = 0;
  bool hasModes = false;
  termios modes{};
};

constexpr int kSlots = 8;
SavedFd saved[kSlots];

volatile sig_atomic_t emergencyFd = -1;
const char* volatile emergencyText = nullptr;

void PutBack(const SavedFd& s) {
  if (s.hasModes) ::tcsetattr(s.fd, TCSANOW, &s.modes);
  ::fcntl(s.fd, F_SETFL, s.flags);
}
}  // namespace

void MakeRawModes(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

int SaveFdState(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (saved[i].used) continue;
    saved[i].fd = fd;
    saved[i].flags = flags;
    saved[i].hasModes = ::tcgetattr(fd, &saved[i].modes) == 0;
    // Set last: a handler that walks the table before this point skips the slot instead of
    // restoring half-filled values.
    saved[i].used = 1;
    return i;
  }
  return -1;
}

void RestoreFdState(int slot) {
  if (slot < 0 || slot >= kSlots || !saved[slot].used) return;
  PutBack(saved[slot]);
  // Cleared only after the restore, so a signal in between repeats it rather than missing it.
  saved[slot].used = 0;
}

bool SavedModes(int slot, termios& out) {
  if (slot < 0 || slot >= kSlots || !saved[slot].used || !saved[slot].hasModes) return false;
  out = saved[slot].modes;
  return true;
}

void SetEmergencyText(int fd, const char* text) {
  // The text is cleared first, so a signal in between writes nothing rather than the old text to
  // the new descriptor.
  emergencyText = nullptr;
  emergencyFd = fd;
  emergencyText = text;
}

void RestoreAllFdStates() {
  const char* text = emergencyText;
  if (text && emergencyFd >= 0) {
    ssize_t r = ::write(emergencyFd, text, std::strlen(text));
    (void)r;
  }
  for (int i = kSlots - 1; i >= 0; --i) {
    if (!saved[i].used) continue;
    PutBack(saved[i]);
    saved[i].used = 0;
  }
}

bool SameFile(int a, int b) {
  struct stat sa, sb;
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  // The same terminal opened again by another path.
  return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

bool SetRawModes(int fd) {
  termios t;
  if (::tcgetattr(fd, &t) != 0) return false;
  MakeRawModes(t);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}
