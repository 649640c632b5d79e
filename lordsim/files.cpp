// Small file helpers of the stand-in (host files, not the module's).
#include "lordsim/files.h"

#include "platform/dosfile.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  // LORD's files in a directory a DOS emulator keeps in lower case are found
  // as the module finds them.
  std::ifstream in(FileExists(path) ? HostPath(path) : path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

std::string ExecutableDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}
