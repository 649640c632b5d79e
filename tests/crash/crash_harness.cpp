/*
 * Forks a child that plays a scripted visit on a fake platform, steps it from system call to
 * system call with ptrace, and kills it as it enters a chosen file change. RunCrashPoints drives
 * it all: an unkilled run through RunTraced gives the number of file changes, and that number
 * bounds the killed runs that follow. Each run has its own LORD directory, snapshotted before and
 * after, and the two snapshots are compared for record damage and for the sum MoneyIn finds. Kill
 * points match between runs because keys and draws come from the CrashVisit, so a visit has to
 * stay deterministic.
 */
#include "tests/crash/crash_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>

#include "common/le.h"
#include "game/flow/flow.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "platform/platform.h"
#include "tests/support/fake_platform.h"

namespace {

// --- tracing ---

std::string Base(const std::string& path) {
  // Without a slash the whole path is the name. Traces keep the last part alone, because the
  // directory differs from run to run.
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A NUL-terminated string of the stopped child, read word by word.
std::string ChildString(pid_t pid, uint64_t address) {
  std::string s;
  for (int i = 0; i < 512; ++i) {
    // PEEKDATA returns the word itself, so -1 can be real data; errno, cleared first, is what
    // tells a failed read. On failure the part read so far is returned, and the loop count bounds
    // a string that has no NUL.
    errno = 0;
    long word = ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + i * sizeof(long)), nullptr);
    if (errno != 0) break;
    char bytes[sizeof(long)];
    std::memcpy(bytes, &word, sizeof word);
    for (char c : bytes) {
      if (c == 0) return s;
      s += c;
    }
  }
  return s;
}

// Where a descriptor of the stopped child leads: "" for anything but a
// file (a pipe, a socket, a terminal).
std::string ChildFile(pid_t pid, uint64_t fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", static_cast<int>(pid), static_cast<unsigned long long>(fd));
  char target[PATH_MAX];
  // readlink adds no NUL, so the length comes from its result. A pipe or socket reads as something
  // like "pipe:[123]", which has no leading slash and is dropped below.
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  std::string path(target, static_cast<std::size_t>(n));
  if (path[0] != '/' || path.rfind("/dev/", 0) == 0) return "";
  return path;
}

// True when the call about to be made changes a file; `what` names it.
bool ChangesFile(pid_t pid, const __ptrace_syscall_info& info, std::string& what) {
  // The entry member is filled in at an entry stop alone, so the caller has to check info.op
  // first. As the call has not run yet, one that goes on to fail is counted too.
  const uint64_t nr = info.entry.nr;
  const uint64_t* a = info.entry.args;
  // Returns false for a descriptor that is no file, so output to a terminal or pipe never shifts
  // the numbering of the kill points.
  auto onFd = [&](const char* name) {
    std::string file = ChildFile(pid, a[0]);
    if (file.empty()) return false;
    what = std::string(name) + " " + Base(file);
    return true;
  };
  // Returns true whatever the path, so that it can end a case directly or follow the flag test of
  // an open with &&.
  auto onPath = [&](const char* name, uint64_t pathArg) {
    what = std::string(name) + " " + Base(ChildString(pid, pathArg));
    return true;
  };
  switch (nr) {
    case SYS_write: return onFd("write");
    case SYS_pwrite64: return onFd("pwrite64");
    case SYS_writev: return onFd("writev");
    case SYS_pwritev: return onFd("pwritev");
    case SYS_pwritev2: return onFd("pwritev2");
    case SYS_ftruncate: return onFd("ftruncate");
    case SYS_fallocate: return onFd("fallocate");
    case SYS_truncate: return onPath("truncate", a[0]);
    // An open that neither creates nor truncates leaves the file as it was and is not counted. The
    // flags are the third argument here, but the second in plain open below, which has no
    // directory descriptor in front.
    case SYS_openat: return (a[2] & (O_CREAT | O_TRUNC)) != 0 && onPath("open", a[1]);
    // Argument 3 is the new path: a rename is named after the file it puts in place, not the
    // temporary one it takes away.
    case SYS_renameat: return onPath("rename", a[3]);
    case SYS_renameat2: return onPath("rename", a[3]);
    case SYS_unlinkat: return onPath("unlink", a[1]);
#ifdef SYS_open
    // These older calls exist on some architectures only, hence the #ifdef; there the C library
    // may use either form.
    case SYS_open: return (a[1] & (O_CREAT | O_TRUNC)) != 0 && onPath("open", a[0]);
    case SYS_creat: return onPath("creat", a[0]);
    case SYS_rename: return onPath("rename", a[1]);
    case SYS_unlink: return onPath("unlink", a[0]);
#endif
    default: return false;
  }
}

// True when the call about to be made syncs a file to the disk.
bool SyncsFile(pid_t pid, const __ptrace_syscall_info& info, std::string& what) {
  // Kept apart from ChangesFile so that a sync shows in the trace without taking a number as a
  // kill point.
  const char* name = info.entry.nr == SYS_fdatasync ? "fdatasync" : info.entry.nr == SYS_fsync ? "fsync" : nullptr;
  if (!name) return false;
  std::string file = ChildFile(pid, info.entry.args[0]);
  if (file.empty()) return false;
  what = std::string(name) + " " + Base(file);
  return true;
}

// --- money ---

// The code lines of a mail file ("`b" or "`G" and an amount, a line of its own).
std::vector<int64_t> RentInLetters(const std::string& text) {
  std::vector<int64_t> amounts;
  std::size_t at = 0;
  while (at <= text.size()) {
    // The end mark 0x1A splits lines just as CR and LF do, so a letter appended after LORD's own
    // end mark still starts a piece of its own. CR LF yields an empty piece between the two, which
    // the size test drops.
    std::size_t end = text.find_first_of("\r\n\x1a", at);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(at, end - at);
    if (piece.size() > 2 && piece[0] == '`' && (piece[1] == 'b' || piece[1] == 'G')) {
      std::size_t i = 2;
      if (piece[i] == '-') ++i;
      // Starts false when nothing follows the code or its minus sign, so "`b-" is skipped rather
      // than handed to stoll, which would throw. "`b455" gives 455 and "`b-20" gives -20, while
      // "`b455 gold" is ordinary text.
      bool digits = i < piece.size();
      for (std::size_t j = i; j < piece.size(); ++j) digits = digits && piece[j] >= '0' && piece[j] <= '9';
      if (digits) amounts.push_back(std::stoll(piece.substr(2)));
    }
    at = end + 1;
  }
  return amounts;
}

// --- the visits ---

// Today on the fake platform is the 22nd; the callers last came on the 21st.
constexpr int kLastVisit = 21;

// The fake platform with draws scripted by their range: every other draw is 0.
struct ScriptedDraws : FakePlatform {
  // One queue for each range, used from the front. Draws of different ranges don't disturb each
  // other, so a script need not know how they interleave.
  std::map<uint32_t, std::deque<uint32_t>> byRange;
  std::function<void(char)> onKey;
  long LineRead(uint8_t* buf, std::size_t n) override {
    long got = FakePlatform::LineRead(buf, n);
    // Runs after the bytes have arrived but before they are returned, so the hook sees a key ahead
    // of any effect it has. A result of zero or less calls nothing.
    for (long i = 0; onKey && i < got; ++i) onKey(static_cast<char>(buf[i]));
    return got;
  }
  uint32_t Random(uint32_t range) override {
    auto it = byRange.find(range);
    if (it == byRange.end() || it->second.empty()) return 0;
    uint32_t v = it->second.front();
    it->second.pop_front();
    return v % range;
  }
};

std::string Daily(const std::string& realName, const std::string& alias, int position, int32_t money, int32_t bank) {
  // The day is fixed at the 21st, one before the platform's today, so a finished visit shows as
  // day 22 in CheckOutcome.
  return DailyBytes(realName, alias, kLastVisit, position, money, bank);
}

// The defaults of TestPlayer serve as Ann; the scripts rely on her being "Ann Archer" with alias
// "`!Ann".
TestPlayer Ann() { return TestPlayer{}; }
TestPlayer Bo() {
  TestPlayer p;
  p.firstName = "Bo";
  p.lastName = "Baker";
  p.alias = "`@Bo";
  return p;
}
// Cy is in PLAYER.DAT but gets no record in DCR.DAT from any set-up, which makes him the new
// caller.
TestPlayer Cy() {
  TestPlayer p;
  p.firstName = "Cy";
  p.lastName = "Cole";
  p.alias = "`#Cy";
  return p;
}

// Baraks Outhouse (1500), LORDs Keep (3100, rent 425), Turgons Tavern (5845, rent 455).
constexpr int kOuthouse = 1, kKeep = 4, kTavern = 10;

// Ann, Bo and Cy in PLAYER.DAT (records 0 to 2), Ann and Bo in DCR.DAT
// (Bo first) as `daily` gives them;
// Bo owns Turgons Tavern, and `annOwnsKeep` gives Ann LORDs Keep. LORD has
// left a letter with an end mark in Bo's mail file.
void SetUpRealm(const LordDir& dir, bool annOwnsKeep, const std::string& daily, int visitorRecord,
                const TestPlayer& visitor) {
  dir.WritePlayers({Ann(), Bo(), Cy()});
  dir.InstallShippedData();
  // PROPERTY.DAT must have been installed by now: the owners are patched into the shipped bytes
  // and the whole file is written back.
  std::string props = dir.Read("PROPERTY.DAT");
  SetOwner(props, kTavern, "Bo Baker", "`@Bo");
  if (annOwnsKeep) SetOwner(props, kKeep, "Ann Archer", "`!Ann");
  dir.Write("PROPERTY.DAT", props);
  dir.WriteMonsters(20);
  dir.Write("DCR.DAT", daily);
  // The length is given because the second byte is NUL, where a plain C string would stop. The
  // first byte, 0x15, is 21.
  dir.Write("DCRDATE.DAT", std::string("\x15\x00\x03", 3));  // counted on the 21st: no reset today
  // The 23 bytes are 20 of text, CR LF and the end mark. The text starts with "`2", not a rent
  // code, so this letter adds nothing to Letters or MoneyIn.
  dir.Write("MAIL1.DAT", std::string("`2A letter from LORD\r\n\x1a", 23));
  dir.WriteDropFile("1", visitorRecord, visitor, 30, 1);
}

// What one caller's files say after the visit.
struct Outcome {
  // The visits fill this by position, so the order of the fields matters. dailyRecord and
  // playerRecord differ for Ann: she is second in DCR.DAT but first in PLAYER.DAT.
  int dailyRecord;
  int position;
  int32_t moneyOnHand, gameBank;
  int playerRecord;
  int32_t lordBank;
  int32_t lordGold = 500;
};

const uint8_t* PlayerBytes(const DirSnapshot& files, int record) {
  const std::string* players = Find(files, "PLAYER.DAT");
  // Null when the file is absent or ends before the record does. The pointer returned leads into
  // the snapshot and is good only as long as that lives.
  if (!players || players->size() < static_cast<std::size_t>(record + 1) * kHostRecordSize) return nullptr;
  return reinterpret_cast<const uint8_t*>(players->data()) + record * kHostRecordSize;
}



// Returns the first mismatch as text, or "" when all agrees. The sizes are checked before a record
// is touched, so a short file is reported instead of read past its end.
std::string CheckOutcome(const DirSnapshot& after, const Outcome& o) {
  const std::string* dcr = Find(after, "DCR.DAT");
  const std::string* players = Find(after, "PLAYER.DAT");
  if (!dcr || !players) return "DCR.DAT or PLAYER.DAT missing";
  auto daily = DailyRecordsOf(*dcr);
  if (static_cast<int>(daily.size()) <= o.dailyRecord) return "DCR.DAT too short";
  const DailyRecord& d = daily[static_cast<std::size_t>(o.dailyRecord)];
  if (d.visitDay != kLastVisit + 1 || d.position != o.position || d.moneyOnHand != o.moneyOnHand ||
      d.gameBank != o.gameBank)
    return "DCR.DAT record " + std::to_string(o.dailyRecord) + ": day " + std::to_string(d.visitDay) + ", square " +
           std::to_string(d.position) + ", on hand " + std::to_string(d.moneyOnHand) + ", game bank " +
           std::to_string(d.gameBank);
  const uint8_t* p = PlayerBytes(after, o.playerRecord);
  if (!p) return "PLAYER.DAT too short";
  if (GetI32(p + HostField::bank) != o.lordBank || GetI32(p + HostField::gold) != o.lordGold)
    return "LORD bank " + std::to_string(GetI32(p + HostField::bank)) + ", gold " +
           std::to_string(GetI32(p + HostField::gold));
  return "";
}

std::string OwnerOf(const DirSnapshot& after, int square) {
  const std::string* props = Find(after, "PROPERTY.DAT");
  // A null props ends the loop at once, and a partial record at the end is left out. An unowned
  // square, an unknown one and a missing file all give "".
  for (std::size_t at = 0; props && at + kPropertyRecordSize <= props->size(); at += kPropertyRecordSize) {
    PropertyRecord r;
    DecodePropertyRecord(reinterpret_cast<const uint8_t*>(props->data() + at), r);
    if (r.square == square) return r.status == kPropertyOwned ? r.ownerRealName : "";
  }
  return "";
}

std::string Letters(const DirSnapshot& after, const std::string& mail) {
  const std::string* text = Find(after, mail);
  std::string out;
  // Amounts are joined in file order, so rent paid twice reads "455,455" and fails a comparison
  // with "455".
  for (int64_t a : RentInLetters(text ? *text : "")) out += (out.empty() ? "" : ",") + std::to_string(a);
  return out;
}

std::string Expect(bool ok, const std::string& what) { return ok ? "" : what; }

}  // namespace

void PlayVisit(const CrashVisit& visit, const std::string& dir, std::function<void(char key)> onKey) {
  // Static, so the object that platform points to lasts as long as the child process, whichever
  // way the visit ends.
  static ScriptedDraws fake;
  platform = &fake;
  fake.onKey = std::move(onKey);
  // Done before the game starts, since it is given "." as its LORD directory. Status 98 sets this
  // failure apart from 97, which RunTraced uses for a refused ptrace.
  if (::chdir(dir.c_str()) != 0) ::_exit(98);
  AddKeys(fake.lineKeys, visit.keys);
  for (const auto& [range, value] : visit.draws) fake.byRange[range].push_back(value);
  // Writable arrays, because RunGame takes char** and string literals are const. The closing null
  // follows the convention for argv.
  static char arg0[] = "deedcr", arg1[] = "1", arg2[] = ".";
  static char* argv[] = {arg0, arg1, arg2, nullptr};
  RunGame(3, argv);
  fake.returned = true;
  // PlayVisit is declared [[noreturn]], so this call has to end the process; coming back from it
  // would be undefined behaviour.
  fake.Exit(0);
}

TracedRun RunTraced(const std::function<void()>& body, int killAt) {
  TracedRun run;
  // Anything still buffered would be copied by the fork and could be printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    run.failure = "fork failed";
    return run;
  }
  if (pid == 0) {
    // The child asks to be traced and then stops itself, so the parent can set its options before
    // body makes its first call. With no stop, early file changes would go uncounted.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(97);
    ::raise(SIGSTOP);
    body();
    ::_exit(0);
  }
  int status = 0;
  // The first stop must be seen before options are set. Anything else means no tracing: the child
  // is killed and reaped, and the reason is left in failure for the caller.
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    run.failure = WIFEXITED(status) && WEXITSTATUS(status) == 97 ? "ptrace is not permitted here"
                                                                 : "the child did not stop for tracing";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return run;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  // The signal to hand on at the next resume, 0 for none. The SIGSTOP from the start is not handed
  // on, or the child would stop again.
  long deliver = 0;
  // Turns false once SIGKILL has been sent: from then on the loop no longer resumes the child and
  // just waits for its end to be reported.
  bool resume = true;
  for (;;) {
    if (resume && ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(deliver)) != 0) {
      run.failure = std::string("ptrace: ") + std::strerror(errno);
      ::kill(pid, SIGKILL);
      resume = false;
    }
    deliver = 0;
    if (::waitpid(pid, &status, 0) != pid) {
      run.failure = "waitpid failed";
      break;
    }
    if (WIFEXITED(status)) {
      // Leaves killed false, so a run that ends before reaching killAt shows up as a crash point
      // that was not hit.
      run.exitCode = WEXITSTATUS(status);
      break;
    }
    if (WIFSIGNALED(status)) {
      // A SIGKILL counts as ours only if the count stands exactly at killAt. Any other fatal
      // signal is a failure, but an earlier failure text is kept because it is nearer the cause.
      run.killed = WTERMSIG(status) == SIGKILL && killAt > 0 && run.fileChanges == killAt;
      if (!run.killed && run.failure.empty()) run.failure = std::string("died of ") + strsignal(WTERMSIG(status));
      break;
    }
    if (!WIFSTOPPED(status) || !resume) continue;
    const int sig = WSTOPSIG(status);
    // TRACESYSGOOD sets bit 0x80 on system call stops, which tells them from a real SIGTRAP.
    if (sig != (SIGTRAP | 0x80)) {
      deliver = sig;  // the child's own signal goes on to it
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
    // Each call stops the child twice, on entry and on exit. Counting both would double the
    // numbers and place kills after the change was made.
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    std::string what;
    // Tested first and left with continue, so syncs enter the trace in order while fileChanges
    // stays put.
    if (SyncsFile(pid, info, what)) {
      run.trace.push_back(what);
      continue;
    }
    if (!ChangesFile(pid, info, what)) continue;
    run.trace.push_back(what);
    // Raised before the comparison with killAt, so counting starts at 1 and a killAt of 0 never
    // matches.
    ++run.fileChanges;
    run.lastCall = what;
    // Killed in the entry stop: the kernel ends the child before the call is made.
    if (run.fileChanges == killAt) {
      ::kill(pid, SIGKILL);
      resume = false;
    }
  }
  return run;
}

double VisitMilliseconds(const CrashVisit& visit, int runs) {
  double total = 0;
  for (int i = 0; i < runs; ++i) {
    LordDir dir;
    visit.setUp(dir);
    const std::string path = dir.path();
    // Flushed ahead of the clock, so that the parent's pending output is neither duplicated by the
    // fork nor timed.
    std::fflush(nullptr);
    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = ::fork();
    // PlayVisit does not return, so the child never goes on into the parent's timing code below.
    if (pid == 0) PlayVisit(visit, path);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond part may be negative and the sum still holds: 1 second and -750000000 ns give
    // 1000 - 750 = 250 ms.
    total += (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
  }
  return runs > 0 ? total / runs : 0;
}

// Works as a balance: in BuyTransferQuickRent Ann starts with 10000 + 5000 + 2000 = 17000 outside
// her gold. She ends with 6445 on hand, 3000 in the game's bank, 4000 in LORD's, a property priced
// 3100 and a letter of 455, again 17000. An absent file adds nothing.
int64_t MoneyIn(const DirSnapshot& files) {
  int64_t sum = 0;
  if (const std::string* dcr = Find(files, "DCR.DAT"))
    for (const DailyRecord& d : DailyRecordsOf(*dcr)) sum += int64_t{d.moneyOnHand} + d.gameBank;
  if (const std::string* players = Find(files, "PLAYER.DAT"))
    for (std::size_t at = 0; at + kHostRecordSize <= players->size(); at += kHostRecordSize) {
      const auto* p = reinterpret_cast<const uint8_t*>(players->data() + at);
      // Widened before adding, since two large 32-bit amounts could overflow their own type.
      sum += int64_t{GetI32(p + HostField::gold)} + GetI32(p + HostField::bank);
    }
  if (const std::string* props = Find(files, "PROPERTY.DAT"))
    for (std::size_t at = 0; at + kPropertyRecordSize <= props->size(); at += kPropertyRecordSize) {
      PropertyRecord r;
      DecodePropertyRecord(reinterpret_cast<const uint8_t*>(props->data() + at), r);
      // An unowned property counts for nothing, so a purchase moves its price from the buyer's
      // cash to this term.
      if (r.status == kPropertyOwned) sum += r.cost;
    }
  for (const auto& [name, text] : files)
    if (name.rfind("MAIL", 0) == 0)
      for (int64_t a : RentInLetters(text)) sum += a;
  return sum;
}

const std::vector<CrashVisit>& CrashVisits() {
  // These are ranges, the keys of ScriptedDraws::byRange, not results.
  constexpr uint32_t kDie = 6, kPrize = 5;  // the prize's draw: 1 is 5000 LORD gold
  static const std::vector<CrashVisit> visits = {
      {
          // Ann from square 3: buys LORDs Keep (4), moves 2000 from the
          // game's bank to LORD's at the bank (9), pays Bo's Turgons Tavern
          // (10) on the quick path.
          .name = "BuyTransferQuickRent",
          .setUp =
              [](const LordDir& dir) {
                SetUpRealm(dir, false,
                           Daily("Bo Baker", "`@Bo", 7, 8000, 0) + Daily("Ann Archer", "`!Ann", 3, 10000, 5000), 0,
                           Ann());
              },
          .caller = {0, "Ann Archer", "`!Ann", "1"},
          .keys = " n tyy t t2000\r tn  ",
          .draws = {{kDie, 0}, {kDie, 4}, {kDie, 0}},
          .expect =
              [](const DirSnapshot& after) {
                // The draws 0, 4 and 0 throw 1, 5 and 1, taking Ann from 3 to 4, 9 and 10. On hand
                // 6445 remain, the game's bank holds 3000 and LORD's 4000.
                std::string e = CheckOutcome(after, {1, kTavern, 10000 - 3100 - 455, 5000 - 2000, 0, 2000 + 2000});
                if (e.empty()) e = Expect(OwnerOf(after, kKeep) == "Ann Archer", "LORDs Keep not Ann's");
                // Bo is player record 1, so his rent goes to MAIL1.DAT, where it must be the one
                // amount found.
                if (e.empty())
                  e = Expect(Letters(after, "MAIL1.DAT") == "455", "MAIL1.DAT letters " + Letters(after, "MAIL1.DAT"));
                return e;
              },
      },
      {
          // Bo from square 2: rent for Ann's LORDs Keep (4) on the card, 1500
          // from LORD's bank into the game's, rent for his own Turgons Tavern
          // (10) on the card, to himself.
          .name = "CardRentWithdrawOwnRent",
          .setUp =
              [](const LordDir& dir) {
                SetUpRealm(dir, true,
                           Daily("Bo Baker", "`@Bo", 2, 8000, 0) + Daily("Ann Archer", "`!Ann", 10, 6445, 3000), 1,
                           Bo());
              },
          .caller = {1, "Bo Baker", "`@Bo", "1"},
          .keys = " n ty t l1500\r ty  ",
          .draws = {{kDie, 1}, {kDie, 4}, {kDie, 0}},
          .expect =
              [](const DirSnapshot& after) {
                // Throws of 2, 5 and 1 lead from 2 to 4, 9 and 10. Bo keeps 7120 on hand, because
                // the rent for his own square is paid too and comes back as a letter, not as cash.
                std::string e = CheckOutcome(after, {0, kTavern, 8000 - 425 - 455, 1500, 1, 2000 - 1500});
                if (e.empty())
                  e = Expect(Letters(after, "MAIL0.DAT") == "425", "MAIL0.DAT letters " + Letters(after, "MAIL0.DAT"));
                if (e.empty())
                  e = Expect(Letters(after, "MAIL1.DAT") == "455", "MAIL1.DAT letters " + Letters(after, "MAIL1.DAT"));
                return e;
              },
      },
      {
          // Ann from square 3: a lottery ticket at the bank (9) that wins
          // 5000 LORD gold, then County Stables (12) and Fairy Glenn (13)
          // declined: nothing after the ticket writes DCR.DAT before the
          // end of the visit.
          .name = "LotteryGold",
          .setUp =
              [](const LordDir& dir) {
                SetUpRealm(dir, false,
                           Daily("Bo Baker", "`@Bo", 7, 8000, 0) + Daily("Ann Archer", "`!Ann", 3, 10000, 5000), 0,
                           Ann());
              },
          .caller = {0, "Ann Archer", "`!Ann", "1"},
          .keys = " n t by tntn ",
          .draws = {{kDie, 5}, {kDie, 2}, {kDie, 0}, {kPrize, 1}},
          .expect = [](const DirSnapshot& after) {
            // Throws of 6, 3 and 1 lead from 3 to 9, 12 and 13. The ticket leaves 9950 on hand and
            // the prize makes LORD's gold 5500, a net gain of 4950, which is what drawn says.
            return CheckOutcome(after, {1, 13, 10000 - 50, 5000, 0, 2000, 500 + 5000});
          },
          .drawn = 5000 - 50,
      },
      {
          // Cy, new to the game: his record is added to DCR.DAT with the
          // starting money, he buys Baraks Outhouse (1) from GO and declines
          // Castle Stables (3) and LORDs Keep (4).
          .name = "NewCallerBuys",
          .setUp =
              [](const LordDir& dir) {
                SetUpRealm(dir, false,
                           Daily("Bo Baker", "`@Bo", 7, 8000, 0) + Daily("Ann Archer", "`!Ann", 3, 10000, 5000), 2,
                           Cy());
              },
          .caller = {2, "Cy Cole", "`#Cy", "1"},
          .keys = " n tyy tntn ",
          .draws = {{kDie, 0}, {kDie, 1}, {kDie, 0}},
          .expect =
              [](const DirSnapshot& after) {
                // Cy starts from GO and throws 1, 2 and 1, reaching 1, 3 and 4. His record is the
                // third in DCR.DAT, with 8500 on hand; with the 1500 of his property that is the
                // 10000 in drawn.
                std::string e = CheckOutcome(after, {2, kKeep, 10000 - 1500, 0, 2, 2000});
                if (e.empty()) e = Expect(OwnerOf(after, kOuthouse) == "Cy Cole", "Baraks Outhouse not Cy's");
                return e;
              },
          .drawn = 10000,  // a new caller's starting money
      },
  };
  return visits;
}

void RunCrashPoints(const CrashVisit& visit, int stride, int first, CrashReport& report) {
  auto fault = [&](const std::string& what) {
    // The cap limits the texts alone; torn, created and points go on counting beyond it.
    if (report.faults.size() < 40) report.faults.push_back(std::string(visit.name) + ": " + what);
  };
  // One run of the visit in a fresh directory, killed at `killAt` (0: not).
  auto once = [&](int killAt, DirSnapshot& before, DirSnapshot& after) {
    LordDir dir;
    visit.setUp(dir);
    // Taken after setUp, so the differences found later are the visit's own doing.
    before = TakeSnapshot(dir.path());
    const std::string path = dir.path();
    TracedRun r = RunTraced([&] { PlayVisit(visit, path); }, killAt);
    // RunTraced has waited for the child's end, so nothing is still writing. The snapshot is taken
    // before dir goes out of scope.
    after = TakeSnapshot(dir.path());
    return r;
  };

  DirSnapshot before, after;
  TracedRun whole = once(0, before, after);
  if (!whole.failure.empty() || whole.exitCode != 0) {
    fault("the whole visit did not end by itself (" + whole.failure + ", exit " + std::to_string(whole.exitCode) + ")");
    // Without a whole run there is no reliable count of file changes, so no crash points are
    // tried.
    return;
  }
  int syncs = 0;
  for (const std::string& call : whole.trace) syncs += call.rfind("fdatasync ", 0) == 0 || call.rfind("fsync ", 0) == 0;
  report.visits.push_back(std::string(visit.name) + ": " + std::to_string(whole.fileChanges) + " file changes, " +
                          std::to_string(syncs) + " syncs");
  if (std::string e = visit.expect(after); !e.empty()) fault("the whole visit: " + e);
  if (std::string e = CheckVisitFiles(before, after, visit.caller); !e.empty()) fault("the whole visit: " + e);
  // Equality is required here, while a killed run is held to an upper limit only, as it may stop
  // before a gain reaches the disk.
  if (MoneyIn(after) != MoneyIn(before) + visit.drawn)
    fault("the whole visit turned " + std::to_string(MoneyIn(before)) + " into " + std::to_string(MoneyIn(after)));

  // With first 2, stride 3 and 10 file changes the kills fall at 2, 5 and 8. stride must be
  // positive or the loop would not end, and first at least 1, as 0 means no kill.
  for (int n = first; n <= whole.fileChanges; n += stride) {
    TracedRun r = once(n, before, after);
    ++report.points;
    const std::string at = "killed at change " + std::to_string(n) + " (" + r.lastCall + ")";
    if (!r.killed) {
      fault(at + ": not killed (" + r.failure + ")");
      continue;
    }
    // No continue follows: the money is still judged for a damaged directory, so one crash point
    // can raise both torn and created.
    if (std::string e = CheckVisitFiles(before, after, visit.caller); !e.empty()) {
      ++report.torn;
      fault(at + ": " + e);
    }
    const int64_t change = MoneyIn(after) - MoneyIn(before);
    report.log.push_back(std::string(visit.name) + ": " + at + ", money " + std::to_string(change));
    // With LotteryGold's drawn of 4950, a change of 5000 means 50 created. A change of -50 is a
    // loss of 50, and anything from 0 to 4950 is neither.
    if (change > visit.drawn) {
      report.created += change - visit.drawn;
      fault(at + ": " + std::to_string(change - visit.drawn) + " created");
    } else if (-change > report.mostLost) {
      report.mostLost = -change;
    }
  }
}

std::string CrashFigure(const CrashReport& report) {
  // mostLost is left out of the figure; it stays in the report for callers that want it.
  return "crash points " + std::to_string(report.points) + ", records torn " + std::to_string(report.torn) +
         ", money created " + std::to_string(report.created);
}
