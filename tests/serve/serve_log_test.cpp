#include "lordsim/serve_log.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {
constexpr int kLines = 10000;  // each stream's; both together well inside the backlog
}

// serve started as "serve ... 2>&1": its own lines and the modules' console
// lines go into one pipe whose reader falls behind, and every line comes out
// whole and in its stream's order.
TEST(ServeLog, BothStreamsIntoOnePipeComeOutInWholeLines) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    StartServeLog();
    std::thread modules([] {
      for (int i = 0; i < kLines; ++i) LogLine(LogStream::Err, "node 1: a console line " + std::to_string(i));
    });
    for (int i = 0; i < kLines; ++i) LogLine(LogStream::Out, "lordsim serve: its own line " + std::to_string(i));
    modules.join();
    FinishServeLog(std::chrono::seconds(20));
    _exit(0);
  }
  close(fds[1]);
  // The pipe fills and the writing waits; then it is read a little at a
  // time, so that the writing goes on into a pipe with little room.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string log;
  char buf[1024];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;) {
    log.append(buf, static_cast<std::size_t>(got));
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int nextOwn = 0, nextModule = 0, broken = 0;
  std::string firstBroken;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    if (line == "lordsim serve: its own line " + std::to_string(nextOwn)) {
      ++nextOwn;
    } else if (line == "node 1: a console line " + std::to_string(nextModule)) {
      ++nextModule;
    } else if (broken++ == 0) {
      firstBroken = line;
    }
  }
  EXPECT_EQ(broken, 0) << "first: \"" << firstBroken.substr(0, 120) << "\"";
  EXPECT_EQ(nextOwn, kLines);
  EXPECT_EQ(nextModule, kLines);
}
