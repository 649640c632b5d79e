// Small file helpers of the stand-in. What it writes in a LORD directory it
// writes with the module's own CreateFileWithBytes.
#include "lordsim/files.h"

#include "platform/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {
bool ReadAll(int fd, std::string& bytes) {
  bytes.clear();
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    bytes.append(buf, static_cast<std::size_t>(r));
  }
}
}  // namespace

#ifndef DEED_DATA_FROM_PROGRAM
#define DEED_DATA_FROM_PROGRAM "../share/games/deedcroft"
#endif

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  // LORD's files in a directory a DOS emulator keeps in lower case are found
  // as the module finds them.
  int fd = OpenContained(HostPath(path), O_RDONLY, CreateMode::Existing);
  if (fd < 0) return false;
  const bool read = ReadAll(fd, bytes);
  const int err = errno;
  ::close(fd);
  errno = err;
  return read;
}

std::string ReadFailure(const std::string& path, int err) {
  const std::string host = HostPath(path);
  struct stat named, target;
  const bool link = ::lstat(host.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
  const bool there = ::stat(host.c_str(), &target) == 0;
  if (err == ENOENT) return link ? "a link to a file that does not exist" : "not found";
  if (err == EACCES && there && !S_ISREG(target.st_mode)) return "refused: not a plain file";
  // The system would let it be read: the refusal was the LORD directory's.
  if (err == EACCES && link && there && ::access(host.c_str(), R_OK) == 0)
    return "refused: a link leading out of the LORD directory";
  return std::strerror(err);
}

bool ReadProgramFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string ExecutableDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string ShippedDirectory(const std::string& inBuildTree, const std::string& installed, const std::string& probe) {
  namespace fs = std::filesystem;
  fs::path beside = fs::path(ExecutableDirectory()) / inBuildTree;
  if (fs::exists(beside / probe)) return beside.string();
  return (fs::path(ExecutableDirectory()) / DEED_DATA_FROM_PROGRAM / installed).lexically_normal().string();
}
