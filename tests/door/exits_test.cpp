// Every way a visit ends: the three cut-short exits, signals, the sysop's
// keys; each leaves PLAYER.DAT and the drop file written back.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/exits.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "platform/dosfile.h"
#include "platform/program.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"

namespace {
char* Arg(const char* s) { return const_cast<char*>(s); }

const char* const kTimeLimit = "(*** Time limit exceeded ***)";
const char* const kCarrier = "Carrier Dropped, returning TO BBS.";
const char* const kTimeout = "Keyboard Timeout!";
const char* const kKickOff = "Returning TO BBS, please stAND-by....";
constexpr int kF2 = kExtendedKey | 60, kF7 = kExtendedKey | 65, kF8 = kExtendedKey | 66, kF10 = kExtendedKey | 68;

// Stands in for the game's exit handler: it shows its closing line, pauses
// and writes one more line, as the game's own does.
void GameHandler() {
  WriteCodesLine("Thanks for using");
  Pause(500);
  WriteCodesLine("Goodbye");
}


struct ExitCase {
  const char* name;
  int port;
  int minutes;
  std::vector<ScriptKey> line;
  std::vector<ScriptKey> local;
  bool hangUpWhenDry;
  const char* message;  // nullptr: an orderly end
  int minutesBack;
  uint64_t minMs, maxMs;  // fake time at the end
  bool headless = false;  // no console shown: an idle wait lasts up to a minute
};
}  // namespace

TEST(Exits, EveryKindOfEndWritesTheRecordsBack) {
  const ExitCase cases[] = {
      {"time limit, local", 0, 1, {}, {}, true, kTimeLimit, 0, 61000, 62500},
      {"time limit, caller on line", 1, 1, {}, {}, false, kTimeLimit, 0, 61000, 62500},
      {"hang-up", 1, 30, {{'a', 1000}, {kScriptHangUp, 5000}}, {}, false, kCarrier, 29, 6000, 6100},
      {"SIGHUP", 1, 30, {{'a', 1000}, {kScriptSighup, 5000}}, {}, false, kCarrier, 29, 6000, 6100},
      // The caller's socket closes while the door is busy: the next read
      // finds it, and the visit ends then, not after the idle wait.
      {"socket closed, found by a read, headless", 1, 30, {{'a', 1000}, {kScriptPeerCloses, 0}}, {}, false, kCarrier,
       29, 1000, 1100, true},
      {"SIGTERM", 1, 30, {{kScriptSigterm, 6000}}, {}, false, kCarrier, 29, 6000, 6100},
      {"SIGTERM, local", 0, 30, {{kScriptSigterm, 6000}}, {}, false, kCarrier, 29, 6000, 6100},
      {"keyboard timeout", 1, 30, {}, {}, false, kTimeout, 26, 182000, 182200},
      {"a caller's key restarts the 180 s", 1, 30, {{'a', 100000}}, {}, false, kTimeout, 25, 281500, 281700},
      {"a local key does not", 1, 30, {}, {{'a', 100000}}, false, kTimeout, 26, 182000, 182200},
      {"no timeout in a local visit", 0, 5, {}, {}, true, kTimeLimit, 0, 300000, 302000},
      // A caller who only reads through a chat of more than 180 s has the
      // whole 180 s again from the sysop's ESC, whoever typed in the chat.
      {"a long chat, the caller reading", 1, 30, {}, {{kF2, 1000}, {27, 200000}}, false, kTimeout, 23, 382000, 383000},
      {"a long chat, the sysop typing", 1, 30, {}, {{kF2, 1000}, {'x', 190000}, {27, 1000}}, false, kTimeout, 23,
       373000, 374000},
      {"F10, local", 0, 30, {}, {{kF10, 2000}}, true, nullptr, 29, 2000, 3000},
      {"F10, caller on line", 1, 30, {}, {{kF10, 2000}}, true, nullptr, 29, 2000, 3000},
      {"F8 below zero", 0, 3, {}, {{kF8, 70000}}, true, kTimeLimit, 1, 71500, 71600},
      {"F7 twice", 0, 1, {}, {{kF7, 10000}, {kF7, 0}}, true, kTimeLimit, 0, 300500, 302500},
      {"SIGHUP during the time-limit exit", 1, 1, {{kScriptSighup, 60800}}, {}, false, kTimeLimit, 0, 61000, 61800},
      {"SIGTERM during an orderly end", 1, 30, {{kScriptSigterm, 2300}}, {{kF10, 2000}}, false, nullptr, 29, 2500,
       3000},
  };
  for (const auto& c : cases) {
    LordDir dir;
    dir.WritePlayers({TestPlayer{}});
    dir.WriteDropFile("1", 0, TestPlayer{}, c.minutes, c.port);
    ChildResult r = RunInChild(dir.path(), [&](FakePlatform& f) {
      f.lineKeys.assign(c.line.begin(), c.line.end());
      f.localKeys.assign(c.local.begin(), c.local.end());
      f.hangUpWhenDry = c.hangUpWhenDry;
      f.consoleShown = !c.headless;
      f.onExit = [&f](std::string& extra) { extra = f.lineReleased ? "released" : "kept"; };
    }, [] {
      static char* argv[] = {Arg("deedcr"), Arg("1"), Arg(".")};
      door.programName = "Deedcroft";
      door.programVersion = "1.8";
      SetDoorArguments(3, argv);
      StartDoor();
      InstallExitHandler(GameHandler);
      LoadHostPlayer();
      hostPlayer.setGold(777);
      dropInfo.hasFairy = true;
      for (;;) {
        WriteCodes(".");
        GetKey();
      }
    });
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.returned);
    EXPECT_FALSE(r.crashed);
    for (const char* m : {kTimeLimit, kCarrier, kTimeout}) EXPECT_EQ(r.ConsoleHas(m), c.message == m) << m;
    HostPlayerRecord p = dir.Player(0);
    EXPECT_EQ(p.gold(), 777);
    int flag = c.message ? 0 : 1;
    EXPECT_EQ(p.raw[HostField::exitFlagA], flag);
    EXPECT_EQ(p.raw[HostField::exitFlagB], flag);
    EXPECT_EQ(dir.DropLine("1", 4), "FAIRY YES");
    EXPECT_EQ(dir.DropLine("1", 5), std::to_string(c.minutesBack));
    EXPECT_GE(r.elapsedMs, c.minMs);
    EXPECT_LE(r.elapsedMs, c.maxMs);
    EXPECT_EQ(r.extra, c.port ? "released" : "kept");
    // Once a visit is cut short nothing more reaches the caller.
    bool closingSent = r.lineOutput.find("Thanks for using") != std::string::npos;
    EXPECT_EQ(closingSent, c.port != 0 && !c.message);
    if (c.port != 0 && !c.message) {
      EXPECT_NE(r.lineOutput.find(kKickOff), std::string::npos);
    }
  }
}

TEST(Exits, SysopKeysChangeOnlyTheTimeLimit) {
  ChildResult r = RunInChild("", [](FakePlatform& f) {
    f.localKeys = {{kF7, 0}, {kF7, 0}, {'x', 0}, {kF8, 0}, {'y', 0}};
    f.onExit = [](std::string& extra) {
      extra += " " + std::to_string(TimerSecondsLeft(door.timeLimitTimer)) + " " +
               std::to_string(TimerSecondsLeft(door.visitTimer));
    };
  }, [] {
    door.localMode = true;
    StartTimer(door.timeLimitTimer, 600);
    StartTimer(door.visitTimer, 600);
    std::string keys;
    keys += GetKey();
    keys += std::to_string(TimerSecondsLeft(door.timeLimitTimer));
    keys += GetKey();
    static std::string kept;
    kept = keys;
    static_cast<FakePlatform*>(platform)->onExit = [](std::string& extra) {
      extra = kept + " " + std::to_string(TimerSecondsLeft(door.timeLimitTimer)) + " " +
              std::to_string(TimerSecondsLeft(door.visitTimer));
    };
  });
  // F7 twice: four minutes more; F8: two minutes fewer; the visit's own time stays.
  EXPECT_EQ(r.extra, "x840y 720 600");
}

// The door's exit step in its order: the caller's record, then the drop file
// LORD reads back, then the line; a kill between two steps never leaves a
// drop file that says the visit ended over a record not yet written. A
// failed save is reported only after the drop file and the line are done.
namespace {
std::string exitJournal;
bool releaseNoted = false;
bool failPlayerSave = false;

void NoteRelease() {
  if (!releaseNoted && static_cast<FakePlatform*>(platform)->lineReleased) exitJournal += " release";
  releaseNoted = releaseNoted || static_cast<FakePlatform*>(platform)->lineReleased;
}

int JournalExitStep(const char* op, const std::string& path) {
  const std::string what = op;
  if (what != "write" && what != "create") return 0;
  NoteRelease();
  std::string file = path.substr(path.find_last_of('/') + 1);
  if (file.rfind("INFO.1", 0) == 0) file = "INFO.1";  // the temporary beside it too
  exitJournal += (exitJournal.empty() ? "" : " ") + what + " " + file;
  return failPlayerSave && what == "write" && file == "PLAYER.DAT" ? ENOSPC : 0;
}
}  // namespace

TEST(Exits, TheExitStepSavesTheRecordBeforeTheDropFileAndTheLine) {
  struct {
    const char* name;
    int port;
    bool failSave;
    const char* journal;
    int exitCode;
  } cases[] = {
      {"caller on the line", 1, false, "write PLAYER.DAT create INFO.1 write INFO.1 release", 0},
      {"local visit", 0, false, "write PLAYER.DAT create INFO.1 write INFO.1", 0},
      {"the save fails", 1, true, "write PLAYER.DAT create INFO.1 write INFO.1 release", 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LordDir dir;
    dir.WritePlayers({TestPlayer{}});
    dir.WriteDropFile("1", 0, TestPlayer{}, 30, c.port);
    failPlayerSave = c.failSave;
    ChildResult r = RunInChild(dir.path(), [&](FakePlatform& f) {
      f.localKeys = {{kF10, 2000}};
      f.hangUpWhenDry = false;
      f.onExit = [](std::string& extra) {
        NoteRelease();
        extra = exitJournal;
      };
    }, [] {
      static char* argv[] = {Arg("deedcr"), Arg("1"), Arg(".")};
      door.programName = "Deedcroft";
      door.programVersion = "1.8";
      SetDoorArguments(3, argv);
      StartDoor();
      InstallExitHandler(GameHandler);  // writes no record: the exit step's save is the only one
      LoadHostPlayer();
      hostPlayer.setGold(777);
      SetFileFaultHook(JournalExitStep);
      for (;;) GetKey();
    });
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.extra, c.journal);
    EXPECT_EQ(dir.Player(0).gold(), c.failSave ? TestPlayer{}.gold : 777);
    EXPECT_EQ(dir.DropLine("1", 5), "29");
    EXPECT_EQ(r.ConsoleHas("Runtime error 101 at SaveHostPlayer (PLAYER.DAT record 0)."), c.failSave);
  }
}

// Another node holds the file the visit waits to lock (for five seconds at
// most); the sysop's F10 must kick the caller off from that wait, before
// the lock is had.
TEST(Exits, SysopKeysActWhileALockIsWaitedFor) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.WriteDropFile("1", 0, TestPlayer{}, 30, 1);
  dir.Write("DCR.DAT", std::string(528, 'x'));
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    const int fd = ::open(dir.File("DCR.DAT").c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0 || ::write(ready[1], "L", 1) != 1) ::_exit(1);
    pollfd p{done[0], POLLIN, 0};
    ::poll(&p, 1, 5000);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ChildResult r = RunInChild(dir.path(), [&](FakePlatform& f) {
    ::close(done[1]);
    f.localKeys = {{kF10, 0}};
    f.hangUpWhenDry = false;
  }, [] {
    static char* argv[] = {Arg("deedcr"), Arg("1"), Arg(".")};
    SetDoorArguments(3, argv);
    StartDoor();
    RecordFile file;
    if (file.Open("DCR.DAT", FileAccess::ReadWrite, 528) != 0) return;
    file.LockRecords(0, 0, true);
    WriteCodesLine("Locked");
  });
  ::close(done[1]);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(r.returned) << "the wait went on until the lock was had";
  EXPECT_EQ(r.lineOutput.find("Locked"), std::string::npos);
  EXPECT_NE(r.lineOutput.find(kKickOff), std::string::npos);
}
