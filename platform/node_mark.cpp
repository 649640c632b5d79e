#include "platform/node_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dosfile.h"

namespace {
int markFd = -1;
}  // namespace

void HoldNodeMark(const std::string& dropFilePath) {
  if (markFd >= 0) return;
  const int fd = OpenContained(dropFilePath, O_RDONLY, CreateMode::Existing);
  if (fd < 0) return;
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  // A lock of the open file itself, not of the process: the node's other
  // opens and closes of its drop file (the leftover sweep, the write-back)
  // must not let it go. Never waited for: only a checker asks about it, and
  // takes none. Process locks where the system has no such locks.
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0 && !(errno == EINVAL && ::fcntl(fd, F_SETLK, &fl) == 0)) {
    ::close(fd);
    return;
  }
  markFd = fd;
}

std::vector<std::string> NodesInModule(const std::string& dir) {
  std::vector<std::string> held;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return held;
  while (dirent* e = ::readdir(d)) {
    if (::strncasecmp(e->d_name, "INFO.", 5) != 0 || e->d_name[5] == '\0') continue;
    const int fd = OpenContained(dir + "/" + e->d_name, O_RDONLY, CreateMode::Existing);
    if (fd < 0) continue;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) held.push_back(e->d_name);
    ::close(fd);
  }
  ::closedir(d);
  return held;
}
