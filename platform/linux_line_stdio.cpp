// The line as a BBS hands it to a door on Linux: the pseudo-terminal (or
// socket) on standard input and output.
#include <unistd.h>

#include "platform/linux_line.h"

bool OpenStdioLine(LinuxLine& line) {
  line.readFd = STDIN_FILENO;
  line.writeFd = STDOUT_FILENO;
  line.ownsFds = false;  // the descriptors stay the process's own
  if (!TakeLineDescriptors(line)) return false;
  line.kind = LineKind::Stdio;
  return true;
}
