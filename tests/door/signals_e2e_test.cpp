// Signals on the real program: the BBS hangs up or takes the node down, and
// a second signal comes while the visit is being closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "door/host_player.h"
#include "platform/linux_signals.h"
#include "platform/platform.h"
#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

namespace {
const std::string kDeedcr = std::string(DEED_BUILD_DIR) + "/deedcr";

}  // namespace

TEST(RealSignals, RecordsAndDropFileAreWrittenWithinFiveSeconds) {
  const struct {
    const char* name;
    int port;
    std::vector<int> signals;
  } cases[] = {
      {"SIGTERM with a caller", 1, {SIGTERM}},
      {"SIGTERM in a local visit", 0, {SIGTERM}},
      {"SIGHUP, then SIGTERM on the way out", 1, {SIGHUP, SIGTERM}},
      {"SIGTERM twice", 1, {SIGTERM, SIGTERM}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LordDir dir;
    TestPlayer player;
    dir.WritePlayers({player});
    dir.InstallShippedData();
    dir.WriteDropFile("1", 0, player, 30, c.port);
    PtyProcess p({kDeedcr, "1", dir.path()}, dir.path());
    ASSERT_TRUE(p.WaitFor("Tap a Key")) << p.errors();
    for (int sig : c.signals) p.Signal(sig);
    EXPECT_EQ(p.Wait(5000), 0) << p.errors();
    EXPECT_NE(p.errors().find("Carrier Dropped, returning TO BBS."), std::string::npos) << p.errors();
    HostPlayerRecord rec = dir.Player(0);
    EXPECT_EQ(rec.raw[HostField::exitFlagA], 0);
    EXPECT_EQ(rec.raw[HostField::exitFlagB], 0);
    EXPECT_EQ(dir.DropLine("1", 5), "29");
    EXPECT_FALSE(dir.Read("DCR.DAT").empty());  // the game's exit handler ran as well
  }
}

// Inside a pause: the weekly maintenance waits 2 s after each of its first
// lines. A hang-up or SIGTERM there still has the records on disk within 5 s.
TEST(RealSignals, ArrivingInsideAPauseEndsTheVisitWithinFiveSeconds) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig == SIGHUP ? "SIGHUP" : "SIGTERM");
    LordDir dir;
    TestPlayer player;
    dir.WritePlayers({player});
    dir.InstallShippedData();
    dir.WriteDropFile("1", 0, player, 30, 1);
    dir.Write("DCRDATE.DAT", std::string("\x05\x00\x08", 3));  // count 8: the pass is due
    PtyProcess p({kDeedcr, "1", dir.path()}, dir.path());
    ASSERT_TRUE(p.WaitFor("Property maintenance")) << p.errors();
    auto start = std::chrono::steady_clock::now();
    p.Signal(sig);
    EXPECT_EQ(p.Wait(5000), 0) << p.errors();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    EXPECT_NE(p.errors().find("Carrier Dropped, returning TO BBS."), std::string::npos) << p.errors();
    EXPECT_EQ(dir.Player(0).raw[HostField::exitFlagA], 0);
    EXPECT_EQ(dir.DropLine("1", 5), "29");
  }
}

// A hang-up or a stop before the module's handlers are in place (the first
// moments of the process) is held back until they are, then met as a
// carrier loss. The program starts with all four blocked, as `lordsim`
// starts it and as a BBS thread's mask is inherited through exec, and gets
// one at once: it must not be killed by it, nor keep them blocked for the
// whole visit.
TEST(RealSignals, ASignalBeforeTheHandlersIsACarrierLoss) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    LordDir dir;
    TestPlayer player;
    dir.WritePlayers({player});
    dir.InstallShippedData();
    dir.WriteDropFile("1", 0, player, 30, 1);
    sigset_t held, was;
    sigemptyset(&held);
    for (int s : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaddset(&held, s);
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, &held, &was), 0);
    PtyProcess p({kDeedcr, "1", dir.path()}, dir.path());
    ::sigprocmask(SIG_SETMASK, &was, nullptr);
    p.Signal(sig);
    EXPECT_EQ(p.Wait(5000), 0) << p.errors();
    EXPECT_NE(p.errors().find("Carrier Dropped, returning TO BBS."), std::string::npos) << p.errors();
  }
}

// In the process itself: between the hold at the start of main and the
// handlers, a hang-up waits for them instead of ending the process.
TEST(VisitSignals, AHangUpBeforeTheHandlersWaitsForThem) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    ::sigaction(SIGHUP, &dflt, nullptr);
    HoldVisitSignals();
    ::raise(SIGHUP);
    InstallSignalHandlers();
    ::_exit(hangUpSignalled ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the hang-up was not seen by the handler";
}
