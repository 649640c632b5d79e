// A serial device (or any device path) named for the port.
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux_line.h"

bool OpenDeviceLine(LinuxLine& line, const std::string& path) {
  // Never the controlling terminal: a hang-up must not end us by SIGHUP
  // before the exit path has written the records.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  line.readFd = line.writeFd = fd;
  line.ownsFds = true;
  if (!TakeLineDescriptors(line)) {
    ::close(fd);
    line = LinuxLine{};
    return false;
  }
  line.kind = LineKind::Device;
  return true;
}
