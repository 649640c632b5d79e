// Descriptors the host passed open: a socket both ways, or two pipes.
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux_line.h"

bool OpenDescriptorLine(LinuxLine& line, int readFd, int writeFd) {
  if (readFd < 0 || writeFd < 0 || ::fcntl(readFd, F_GETFL) < 0 || ::fcntl(writeFd, F_GETFL) < 0) return false;
  line.readFd = readFd;
  line.writeFd = writeFd;
  line.ownsFds = true;  // our copies; the host keeps its own
  if (!TakeLineDescriptors(line)) {
    line = LinuxLine{};
    return false;
  }
  line.kind = LineKind::Descriptor;
  return true;
}
