/*
 * Forks the children, lets each prepare, frees them together and gathers their exit codes and
 * reported indexes. Closing the parent's write end of `release` starts the race; the end of data
 * on `results` means that no child can report any more.
 */
#include "tests/support/nodes_at_once.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "game/flow/game_state.h"
#include "platform/platform.h"
#include "tests/support/fake_platform.h"

void RunNodesAtOnce(const std::string& dir, int nodes, const std::function<void(int)>& prepare,
                    const std::function<void(int)>& race, NodesAtOnce& result) {
  result = NodesAtOnce{};
  int release[2], results[2];
  ASSERT_EQ(::pipe(release), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> pids;
  for (int node = 0; node < nodes; ++node) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(release[1]);
      ::close(results[0]);
      if (::chdir(dir.c_str()) != 0) ::_exit(98);
      static FakePlatform fake;
      platform = &fake;
      prepare(node);
      char ch;
      // No byte is ever sent: the read returns 0 once the last write end closes, which is why each
      // child first closes its own copy.
      while (::read(release[0], &ch, 1) < 0 && errno == EINTR) {
      }
      race(node);
      // A line this short goes into the pipe in one piece, so reports do not mix.
      std::string line = std::to_string(node) + " " + std::to_string(game.dailyIndex) + "\n";
      if (::write(results[1], line.data(), line.size()) < 0) ::_exit(97);
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  ::close(release[0]);
  ::close(results[1]);
  ::usleep(20000);  // every child is waiting on the pipe
  ::close(release[1]);
  std::string out;
  char buf[1024];
  for (ssize_t n; (n = ::read(results[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(results[0]);
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by signal 9 counts under 137.
    ++result.exitCodes[WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)];
  }
  for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    int node = -1, index = -1;
    ASSERT_EQ(std::sscanf(out.substr(at, end - at).c_str(), "%d %d", &node, &index), 2);
    result.dailyIndexOf[node] = index;
  }
}
