/*
 * Gives fuzz targets a fake platform, a working directory and file writing, and reports problems
 * through Finding, which aborts the process. WriteBytes resolves relative names against the
 * current directory, so ScratchDir has to be called first.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/fake_platform.h"

namespace {
class InProcessPlatform : public FakePlatform {
 public:
  [[noreturn]] void Exit(int code) override { Finding("program stop with exit code " + std::to_string(code)); }
};
}  // namespace

FakePlatform& UseInProcessPlatform() {
  // Static, since the global platform pointer keeps this object's address after the return.
  static InProcessPlatform fake;
  fake.hangUpWhenDry = false;
  fake.lineOutput.clear();
  fake.consoleLog.clear();
  fake.sleeps.clear();
  platform = &fake;
  return fake;
}

const std::string& ScratchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/deedcroft-fuzz-XXXXXX";
    const char* p = ::mkdtemp(tmpl);
    std::string d = p ? p : "/tmp";
    if (::chdir(d.c_str()) != 0) Finding("cannot enter " + d);
    return d;
  }();
  return dir;
}

void WriteBytes(const std::string& name, const uint8_t* data, std::size_t size) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Finding("cannot write " + name);
  std::size_t done = 0;
  while (done < size) {
    // A write may take fewer bytes than asked, so the loop resumes at done; empty input skips it
    // and leaves an empty file.
    ssize_t w = ::write(fd, data + done, size - done);
    if (w <= 0) Finding("cannot write " + name);
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
}

void WriteBytes(const std::string& name, const std::string& bytes) {
  WriteBytes(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}
