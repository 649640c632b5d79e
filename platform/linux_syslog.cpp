#include "platform/linux_syslog.h"

#include <fcntl.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/dosfile.h"

namespace {
const char* openIdent = nullptr;

std::string Prefixed(int node, const std::string& line) {
  return node < 0 ? line : "node " + std::to_string(node) + ": " + line;
}

// The console's empty spacing lines mean nothing in a log.
bool Blank(const std::string& line) { return line.find_first_not_of(" \r\n") == std::string::npos; }
}  // namespace

void SystemLogLine(const char* ident, int node, const std::string& line) {
  if (Blank(line)) return;
  if (openIdent != ident) {
    // LOG_NDELAY: the socket is opened now, while nothing else is going on.
    ::openlog(ident, LOG_PID | LOG_NDELAY, LOG_USER);
    openIdent = ident;
  }
  ::syslog(LOG_NOTICE, "%s", Prefixed(node, line).c_str());
}

std::string SysopLogPath() {
  const char* path = std::getenv("DEEDCR_LOG");
  return path ? path : "";
}

void SysopLogLine(const std::string& path, const char* ident, int node, const std::string& line) {
  if (path.empty() || Blank(line)) return;
  // The log may lie in the LORD directory, which others can write to: it is
  // never created or appended to through a link that leads out of its
  // directory.
  int fd = OpenContained(path, O_WRONLY | O_APPEND, CreateMode::IfMissing, 0640);
  if (fd < 0) return;
  time_t now = ::time(nullptr);
  tm local;
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string text = stamp + std::string(ident) + " " + Prefixed(node, line) + "\n";
  ssize_t r = ::write(fd, text.data(), text.size());
  (void)r;  // a log that cannot be written loses the line, nothing else
  ::close(fd);
}
