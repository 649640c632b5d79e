#include "platform/dosfile.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux_sched.h"
#include "platform/platform.h"
#include "tests/support/fake_platform.h"

namespace {

// A test name from a case description.
std::string CaseName(const std::string& text, std::size_t index) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out + "_" + std::to_string(index);
}

// A scratch directory, current for the case: DOS names are relative to it.
class DosFiles : public testing::Test {
 protected:
  std::string dir;
  std::string home;
  void SetUp() override {
    char tmpl[] = "/tmp/dosfileXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    SetFileFaultHook(nullptr);
    ASSERT_EQ(chdir(home.c_str()), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string Get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool HostHas(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
  }
};

TEST_F(DosFiles, ExistingFileIsFoundWhateverItsCase) {
  ASSERT_EQ(mkdir("lord", 0755), 0);
  Put("lord/player.dat", "abcd");
  EXPECT_EQ(HostPath("LORD\\PLAYER.DAT"), "lord/player.dat");
  EXPECT_TRUE(FileExists("Lord\\Player.Dat"));
  RecordFile f;
  ASSERT_EQ(f.Open("LORD\\PLAYER.DAT", FileAccess::ReadOnly, 2), 0);
  EXPECT_EQ(f.RecordCount(), 2u);
  uint8_t rec[2];
  ASSERT_EQ(f.Read(rec), 0);
  EXPECT_EQ(rec[0], 'a');
}

TEST_F(DosFiles, NewFilesGetTheNameAsGiven) {
  ASSERT_EQ(mkdir("lord", 0755), 0);
  RecordFile f;
  ASSERT_EQ(f.Create("LORD\\DCR.DAT", 4), 0);
  f.Close();
  EXPECT_TRUE(HostHas("lord/DCR.DAT"));
  ASSERT_EQ(CreateFileWithBytes("NEW.TXT", "x"), 0);
  EXPECT_TRUE(HostHas("NEW.TXT"));

  // An existing file in another case is replaced, not doubled.
  Put("info.1", "old");
  ASSERT_EQ(CreateFileWithBytes("INFO.1", "new"), 0);
  EXPECT_EQ(Get("info.1"), "new");
  EXPECT_FALSE(HostHas("INFO.1"));
}

TEST_F(DosFiles, RecordsReadWriteAndShortReads) {
  RecordFile f;
  ASSERT_EQ(f.Create("R.DAT", 3), 0);
  const uint8_t a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  ASSERT_EQ(f.Write(a), 0);
  ASSERT_EQ(f.Write(b), 0);
  EXPECT_EQ(f.RecordCount(), 2u);
  ASSERT_EQ(f.Seek(1), 0);
  uint8_t got[3];
  ASSERT_EQ(f.Read(got), 0);
  EXPECT_EQ(got[0], 4);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.Read(got), kDosDiskRead) << "reading past the end";
  f.Close();

  Put("R.DAT", std::string("\x01\x02\x03\x04\x05", 5));  // an incomplete second record
  ASSERT_EQ(f.Open("R.DAT", FileAccess::ReadWrite, 3), 0);
  EXPECT_EQ(f.RecordCount(), 1u) << "the incomplete tail is not a record";
  ASSERT_EQ(f.Seek(1), 0);
  EXPECT_EQ(f.Read(got), kDosDiskRead) << "a short read";
  EXPECT_EQ(f.position, 1u) << "a failed read does not advance";
}

TEST_F(DosFiles, ErrorsAsDosNumbers) {
  RecordFile f;
  EXPECT_EQ(f.Open("MISSING.DAT", FileAccess::ReadOnly, 4), kDosFileNotFound);
  uint8_t rec[4] = {};
  EXPECT_EQ(f.Read(rec), kDosFileNotOpen);
  EXPECT_EQ(f.Write(rec), kDosFileNotOpen);
  std::vector<std::string> lines;
  EXPECT_EQ(ReadTextFile("NOPE.TXT", lines), kDosFileNotFound);
  EXPECT_EQ(AppendToFile("NOPE.TXT", "x"), kDosFileNotFound);
  EXPECT_FALSE(HostHas("NOPE.TXT")) << "appending creates nothing";
  ASSERT_EQ(mkdir("ADIR", 0755), 0);
  EXPECT_EQ(f.Open("ADIR", FileAccess::ReadWrite, 4), kDosAccessDenied);

  SetFileFaultHook([](const char* op, const std::string&) { return std::string(op) == "write" ? ENOSPC : 0; });
  ASSERT_EQ(f.Create("FULL.DAT", 4), 0);
  EXPECT_EQ(f.Write(rec), kDosDiskWrite);
  EXPECT_EQ(CreateFileWithBytes("FULL.TXT", "x"), kDosDiskWrite);
}

struct TextCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

class TextFiles : public DosFiles, public testing::WithParamInterface<TextCase> {};

TEST_P(TextFiles, SplitIntoLines) {
  Put("T.TXT", GetParam().bytes);
  std::vector<std::string> lines;
  ASSERT_EQ(ReadTextFile("t.txt", lines), 0);
  EXPECT_EQ(lines, GetParam().lines) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TextFiles,
    testing::Values(TextCase{"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
                    TextCase{"LF", "one\ntwo\n", {"one", "two"}}, TextCase{"CR", "one\rtwo\r", {"one", "two"}},
                    TextCase{"last line without an end", "one\r\ntwo", {"one", "two"}},
                    TextCase{"empty lines kept", "\r\n\r\nx\r\n", {"", "", "x"}},
                    TextCase{"Ctrl-Z ends the text", "one\r\n\x1atwo\r\n", {"one"}},
                    TextCase{"Ctrl-Z inside a line", "on\x1a" "e\r\n", {"on"}},
                    TextCase{"empty file", "", {}}, TextCase{"mixed", "a\rb\nc\r\nd", {"a", "b", "c", "d"}}),
    [](const testing::TestParamInfo<TextCase>& i) { return CaseName(i.param.name, i.index); });

TEST_F(DosFiles, AppendAddsToTheEnd) {
  Put("mail1.dat", "ab");
  ASSERT_EQ(AppendToFile("MAIL1.DAT", "cd"), 0);
  EXPECT_EQ(Get("mail1.dat"), "abcd");
}

// Record numbers are 32 bits: a file of more records than that stops the
// program with a clear line instead of wrapping to record 0. Files of
// one-byte records make the limit a sparse 4 GB file.
TEST_F(DosFiles, MoreRecordsThanANumberCanAddressStopTheProgram) {
  struct {
    uint64_t bytes;
    bool stops;
  } cases[] = {{kMaxRecords, false}, {kMaxRecords + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    int fd = ::open("BIG.DAT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.bytes)), 0);
    ::close(fd);
    ChildResult r = RunInChild("", nullptr, [] {
      RecordFile f;
      if (f.Open("BIG.DAT", FileAccess::ReadOnly, 1) != 0) return;
      uint32_t count = f.RecordCount();
      platform->ConsoleLog("count " + std::to_string(count));
    });
    if (c.stops) {
      EXPECT_FALSE(r.returned);
      EXPECT_EQ(r.exitCode, kRangeCheckError);
      EXPECT_TRUE(r.ConsoleHas("BIG.DAT holds 4294967296 records, more than a record number can address (4294967295)"));
      EXPECT_TRUE(r.ConsoleHas("Runtime error 201 at RecordCount (BIG.DAT)."));
    } else {
      EXPECT_TRUE(r.returned);
      EXPECT_TRUE(r.ConsoleHas("count 4294967295"));
    }
  }
}

}  // namespace

// A module that is not root cannot give a new file LORD's owner: the drop
// file is then written in place, as a plain rewrite would, so that it stays
// LORD's. When even that is not allowed, the write fails and says so.
TEST_F(DosFiles, ReplacementOfAnotherUsersFileKeepsItsOwnerOrFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  struct Case {
    mode_t dirMode;
    mode_t mode;
    int rc;
    const char* after;
  };
  const Case cases[] = {{0777, 0666, 0, "new"},
                        {0777, 0644, kDosAccessDenied, "old drop file"},
                        {0755, 0666, 0, "new"}};  // no temporary file may be made there
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(".", c.dirMode), 0);
    Put("INFO.1", "old drop file");
    ASSERT_EQ(::chown("INFO.1", 4321, 4322), 0);
    ASSERT_EQ(::chmod("INFO.1", c.mode), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The module as an ordinary user of its own.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
      ::_exit(CreateFileWithBytes("INFO.1", "new"));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.rc) << std::oct << c.dirMode << " " << c.mode;
    struct stat st;
    ASSERT_EQ(::stat("INFO.1", &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(Get("INFO.1"), c.after);
    EXPECT_EQ(std::system("ls -a | grep -q '\\$\\$\\$'"), 256) << "a temporary file was left";
  }
}

// Another node may replace a file by renaming a new one over it (as a new
// DCRDATE.DAT is put in place): an open in that instant finds the name and
// the file it opened different, which is no link leading out and must not
// be refused. The renames go on the whole time the file is opened.
TEST_F(DosFiles, AFileRenamedOverWhileItIsOpenedIsStillOpened) {
  Put("DATE.DAT", "abc");
  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    while (!stop) {
      Put("DATE.NEW", "abc");
      ::rename("DATE.NEW", "DATE.DAT");
      ::usleep(20);
    }
  });
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    RecordFile f;
    if (f.Open("DATE.DAT", FileAccess::ReadOnly, 3) != 0) ++refused;
  }
  stop = true;
  renamer.join();
  EXPECT_EQ(refused, 0) << "opens refused of 2000";
}

// Files named like the temporaries of a replacement; only this node's own
// drop file's and old ones of the shared date file are its leftovers.
TEST_F(DosFiles, LeftoversOfAKilledReplacementAreRemovedAndNothingElse) {
  enum Kind { File, Link, Directory, SecondName };
  struct Row {
    const char* name;
    Kind kind;
    int ageSeconds;
    bool removed;
  };
  const Row rows[] = {
      {"INFO.1.$$$Ab3xZ9", File, 0, true},         // this node's, however fresh
      {"INFO.1.$$$q0Q0q0", File, 7200, true},
      {"INFO.2.$$$Ab3xZ9", File, 7200, false},     // another node's drop file
      {"INFO.11.$$$Ab3xZ9", File, 7200, false},
      {"DCRDATE.DAT.$$$k9LmN2", File, 60, false},  // a live node may be writing it
      {"DCRDATE.DAT.$$$p4RsT6", File, 7200, true},
      {"DCRDATE.DAT.$$$futur1", File, -7200, false},
      {"INFO.1.$$$lnkOut", Link, 7200, false},
      {"DCRDATE.DAT.$$$lnkOut", Link, 7200, false},
      {"INFO.1.$$$dirABC", Directory, 7200, false},
      {"INFO.1.$$$hard12", SecondName, 7200, false},  // another name of a kept file
      {"INFO.1.$$$abc", File, 7200, false},
      {"INFO.1.$$$abcdefg", File, 7200, false},
      {"INFO.1.$$$ab-c.d", File, 7200, false},
      {"INFO.1.bak", File, 7200, false},
      {"DCR.DAT.$$$abcdef", File, 7200, false},
  };
  ASSERT_EQ(mkdir("lord", 0755), 0);
  Put("lord/INFO.1", "drop file\r\n");
  Put("DCRDATE.DAT", "abc");
  Put("outside", "not ours");
  Put("kept", "kept");
  const std::string outside = dir + "/outside";
  const time_t now = time(nullptr);
  for (const Row& r : rows) {
    // The date file's temporaries lie beside it, the drop file's in the LORD directory.
    const std::string path = (std::string(r.name).rfind("INFO.", 0) == 0 ? "lord/" : "") + std::string(r.name);
    switch (r.kind) {
      case File: Put(path, "x"); break;
      case Link: ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0); break;
      case Directory: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
      case SecondName: ASSERT_EQ(link("kept", path.c_str()), 0); break;
    }
    const timespec times[2] = {{now - r.ageSeconds, 0}, {now - r.ageSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  int expected = 0;
  for (const Row& r : rows) expected += r.removed;

  EXPECT_EQ(RemoveLeftoverTemporaries({{"lord\\INFO.1", 0}, {"DCRDATE.DAT", 3600}}), expected);

  for (const Row& r : rows) {
    const std::string path = (std::string(r.name).rfind("INFO.", 0) == 0 ? "lord/" : "") + std::string(r.name);
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st) != 0, r.removed) << r.name;
  }
  EXPECT_EQ(Get("outside"), "not ours");
  EXPECT_EQ(Get("kept"), "kept");
  EXPECT_EQ(Get("lord/INFO.1"), "drop file\r\n");
  EXPECT_EQ(Get("DCRDATE.DAT"), "abc");
}

// A drop file that is a link inside the LORD directory is replaced where it
// leads, so its leftovers are there; one found in its own place is kept.
TEST_F(DosFiles, LeftoversOfADropFileLinkAreLookedForWhereItLeads) {
  ASSERT_EQ(mkdir("nodes", 0755), 0);
  Put("nodes/INFO.1", "drop file\r\n");
  ASSERT_EQ(symlink("nodes/INFO.1", "INFO.1"), 0);
  Put("nodes/INFO.1.$$$Ab3xZ9", "x");
  Put("INFO.1.$$$Ab3xZ9", "x");

  EXPECT_EQ(RemoveLeftoverTemporaries({{"INFO.1", 0}}), 1);
  EXPECT_FALSE(FileExists("nodes\\INFO.1.$$$Ab3xZ9"));
  EXPECT_TRUE(FileExists("INFO.1.$$$Ab3xZ9"));
}

namespace {
int lockWaitHookCalls = 0;
void CountLockWaitHook() { ++lockWaitHookCalls; }

long long MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
}  // namespace

// Another process holds the whole file for a tenth of a second and lets go;
// the waiter (with a wait hook, as a node runs) must have the lock at once,
// not at its next look some milliseconds later. The median of five rounds,
// against a bound many times what a hand-over takes.
TEST_F(DosFiles, AWaiterGetsTheLockAsSoonAsTheHolderLetsGo) {
  Put("DCR.DAT", std::string(8 * 450, 'x'));
  SetLockWaitHook(CountLockWaitHook);
  std::vector<long long> handOverNs;
  for (int round = 0; round < 5; ++round) {
    int ready[2], released[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(released), 0);
    pid_t holder = fork();
    if (holder == 0) {
      RecordFile f;
      if (f.Open("DCR.DAT", FileAccess::ReadWrite, 450) != 0 || f.LockRecords(0, 0, true) != 0) _exit(1);
      if (write(ready[1], "L", 1) != 1) _exit(1);
      usleep(100 * 1000);
      const long long at = MonotonicNs();
      f.Unlock(0, 0);
      if (write(released[1], &at, sizeof at) != sizeof at) _exit(1);
      _exit(0);
    }
    close(ready[1]);
    close(released[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    RecordFile f;
    ASSERT_EQ(f.Open("DCR.DAT", FileAccess::ReadWrite, 450), 0);
    lockWaitHookCalls = 0;
    ASSERT_EQ(f.LockRecords(0, 0, true), 0);
    const long long got = MonotonicNs();
    long long at = 0;
    ASSERT_EQ(read(released[0], &at, sizeof at), static_cast<ssize_t>(sizeof at));
    EXPECT_GE(lockWaitHookCalls, 1) << "the lock was free at the first try";
    handOverNs.push_back(got - at);
    f.Unlock(0, 0);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(released[0]);
  }
  SetLockWaitHook(nullptr);
  std::sort(handOverNs.begin(), handOverNs.end());
  EXPECT_LT(handOverNs[2], 5 * 1000 * 1000) << "median hand-over " << handOverNs[2] / 1000 << " us";
}

// A holder that lets go a moment after the waiter first tries the lock (as
// one adding a record does) is followed without the waiter sleeping: a
// sleeping waiter is run again only when the scheduler gets to it. The
// holder watches for the waiter's try without sleeping itself; counted over
// the rounds in which it did let go within the moment (on a busy machine it
// may be put aside for longer).
TEST_F(DosFiles, ALockLetGoWithinAMomentIsTakenWithoutSleeping) {
  cpu_set_t cpus;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  if (CPU_COUNT(&cpus) < 2) GTEST_SKIP() << "one processor: the holder cannot run while the waiter tries";
  Put("DCR.DAT", std::string(8 * 450, 'x'));
  constexpr int kRounds = 100;
  constexpr long long kMomentNs = 150 * 1000;
  int held[2], trying[2], released[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe2(trying, O_NONBLOCK), 0);
  ASSERT_EQ(pipe(released), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // The holder keeps only the ends it uses: a waiter that has stopped (a
    // failed assertion) ends it at its next read, instead of leaving it
    // spinning once the test is over.
    for (int fd : {held[0], trying[1], released[0], done[1]}) close(fd);
    RecordFile f;
    if (f.Open("DCR.DAT", FileAccess::ReadWrite, 450) != 0) _exit(1);
    for (int i = 0; i < kRounds; ++i) {
      if (f.LockRecords(0, 0, true) != 0 || write(held[1], "L", 1) != 1) _exit(1);
      char c;
      for (ssize_t got; (got = read(trying[0], &c, 1)) != 1;)
        if (got == 0) _exit(1);
      for (const long long until = MonotonicNs() + kMomentNs / 3; MonotonicNs() < until;) {
      }
      f.Unlock(0, 0);
      const long long at = MonotonicNs();
      if (write(released[1], &at, sizeof at) != sizeof at || read(done[0], &c, 1) != 1) _exit(1);
    }
    _exit(0);
  }
  SetLockWaitHook(CountLockWaitHook);
  RecordFile f;
  ASSERT_EQ(f.Open("DCR.DAT", FileAccess::ReadWrite, 450), 0);
  int inTime = 0, slept = 0;
  for (int i = 0; i < kRounds; ++i) {
    char c;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    const long long triedAt = MonotonicNs();
    ASSERT_EQ(write(trying[1], "T", 1), 1);
    // Counted over the lock alone: the write may wait on the pipe's own
    // mutex while the holder reads.
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    ASSERT_EQ(f.LockRecords(0, 0, true), 0);
    getrusage(RUSAGE_THREAD, &after);
    f.Unlock(0, 0);
    long long releasedAt = 0;
    ASSERT_EQ(read(released[0], &releasedAt, sizeof releasedAt), static_cast<ssize_t>(sizeof releasedAt));
    if (releasedAt - triedAt < kMomentNs) {
      ++inTime;
      if (after.ru_nvcsw > before.ru_nvcsw) ++slept;
    }
    ASSERT_EQ(write(done[1], "W", 1), 1);
  }
  SetLockWaitHook(nullptr);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {held[0], held[1], trying[0], trying[1], released[0], released[1], done[0], done[1]}) close(fd);
  if (inTime < 5)
    GTEST_SKIP() << "the holder let go within the moment in only " << inTime << " of " << kRounds << " rounds";
  EXPECT_EQ(slept, 0) << "slept in " << slept << " of " << inTime << " waits";
}

namespace {
unsigned long long sliceSeenInWait = 0;
void NoteSliceInWait() { sliceSeenInWait = CurrentSliceNs(); }

// Whether this kernel honours a requested slice at all, asked without the
// code under test (sched_setattr(2)'s argument as that page gives it).
struct SchedAttr {
  uint32_t size, sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime, sched_deadline, sched_period;
  uint32_t sched_util_min, sched_util_max;
};
bool KernelTakesSliceRequests() {
  SchedAttr a{};
  if (::syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0) return false;
  const unsigned long long before = a.sched_runtime;
  a.size = sizeof a;
  a.sched_flags = 0;
  a.sched_runtime = 200000;
  if (::syscall(SYS_sched_setattr, 0, &a, 0) != 0) return false;
  SchedAttr b{};
  const bool taken = ::syscall(SYS_sched_getattr, 0, &b, sizeof b, 0) == 0 && b.sched_runtime == 200000;
  a.sched_runtime = 0;
  ::syscall(SYS_sched_setattr, 0, &a, 0);
  return taken && before != 200000;
}
}  // namespace

// From a lock's first try to its let-go the node runs on short slices, and
// on the default ones otherwise: held on two files at once until the last
// is let go, through a wait for another process, and given back by a close
// without an unlock and by a lock that failed.
TEST_F(DosFiles, ShortSlicesFromALocksFirstTryToItsLetGo) {
  if (!KernelTakesSliceRequests()) GTEST_SKIP() << "this kernel takes no slice requests";
  const unsigned long long normal = CurrentSliceNs();
  Put("DCR.DAT", std::string(4 * 450, 'x'));
  Put("PROPERTY.DAT", std::string(4 * 450, 'p'));
  RecordFile a, b;
  ASSERT_EQ(a.Open("DCR.DAT", FileAccess::ReadWrite, 450), 0);
  ASSERT_EQ(b.Open("PROPERTY.DAT", FileAccess::ReadWrite, 450), 0);
  ASSERT_EQ(a.LockRecords(0, 0, true), 0);
  const unsigned long long held = CurrentSliceNs();
  EXPECT_LT(held, normal);
  ASSERT_EQ(b.LockRecords(1, 1, true), 0);
  EXPECT_EQ(a.Unlock(0, 0), 0);
  EXPECT_EQ(CurrentSliceNs(), held) << "one lock is still held";
  EXPECT_EQ(b.Unlock(1, 1), 0);
  EXPECT_EQ(CurrentSliceNs(), normal);
  EXPECT_EQ(b.Unlock(1, 1), 0);  // a second let-go changes nothing
  EXPECT_EQ(CurrentSliceNs(), normal);

  ASSERT_EQ(a.LockRecords(2, 1, false), 0);
  a.Close();
  EXPECT_EQ(CurrentSliceNs(), normal) << "closed without an unlock";

  RecordFile w;
  ASSERT_EQ(w.Open("DCR.DAT", FileAccess::WriteOnly, 450), 0);
  EXPECT_NE(w.LockRecords(0, 1, false), 0) << "a read lock on a file opened for writing only";
  EXPECT_EQ(CurrentSliceNs(), normal) << "after a failed lock";

  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t holder = fork();
  if (holder == 0) {
    RecordFile f;
    if (f.Open("DCR.DAT", FileAccess::ReadWrite, 450) != 0 || f.LockRecords(0, 0, true) != 0) _exit(1);
    char c;
    if (write(ready[1], "L", 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
    usleep(50 * 1000);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  SetLockWaitHook(NoteSliceInWait);
  sliceSeenInWait = 0;
  ASSERT_EQ(write(go[1], "G", 1), 1);
  RecordFile waiter;
  ASSERT_EQ(waiter.Open("DCR.DAT", FileAccess::ReadWrite, 450), 0);
  ASSERT_EQ(waiter.LockRecords(0, 0, true), 0);
  SetLockWaitHook(nullptr);
  EXPECT_EQ(sliceSeenInWait, held) << "while waiting for the holder";
  waiter.Unlock(0, 0);
  EXPECT_EQ(CurrentSliceNs(), normal);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}
