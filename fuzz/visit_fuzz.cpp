// A whole visit of the module driven by any key stream and any dice: the
// real main sequence on the fake platform, in a child process per input (a
// program stop ends the child). The child must end by an orderly stop, in
// time, and leave every file of the LORD directory sound.
//
// The child's coverage counters are copied back to this process before it
// ends, so that libFuzzer learns from what the visit reached.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "door/dropfile.h"
#include "door/exits.h"
#include "door/host_player.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/visit_checks.h"
#include "game/flow/flow.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "game/squares/squares.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"

// child_coverage.cpp
std::size_t CoverageCounterBytes();
void SaveCoverageCounters(uint8_t* to);
void RestoreCoverageCounters(const uint8_t* from);

namespace {

// A text made to break screens and letters: colour codes, cursor codes,
// ESC sequences, control bytes, a forged code line.
std::string Hostile(std::size_t length) {
  static const char* const parts[] = {"`%",      "`*99", "\x1b[2J", "\x1b[99;99H", "\r\n`G99999", "\x1a", "\b\b",
                                      "\f",      "`",    "\x07",    "\xff",        "`b123",       "\t",   "\n\r`G1"};
  std::string s;
  for (std::size_t i = 0; s.size() < length; ++i) s += parts[i % std::size(parts)];
  return s.substr(0, length);
}

// What a drop-file line can carry: no line ends, no Ctrl-Z.
std::string LineSafe(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == 26) c = '!';
  return s;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct FileSet {
  DirSnapshot files;
  VisitCaller caller;
};

// The LORD directory of one input. Set 0: a new caller; 1: a returning
// caller; 2: hostile names everywhere; 3: level 0, no hit points, debts and
// the weekly reset due.
FileSet MakeFiles(int set, int position, int32_t money, bool playedToday) {
  static const std::string shippedProps = [] {
    std::string d = ScratchDir() + "/shipped";
    ::mkdir(d.c_str(), 0755);
    WriteShippedPropertyFile(d);
    return ReadAll(d + "/PROPERTY.DAT");
  }();
  static const std::string shippedChest = [] {
    std::string d = ScratchDir() + "/shipped";
    ::mkdir(d.c_str(), 0755);
    WriteShippedChestFile(d);
    return ReadAll(d + "/COMMCHEST.DAT");
  }();
  FileSet fs;
  TestPlayer ann, bo, eve;
  bo.firstName = "Bo", bo.lastName = "Baker", bo.alias = "`@Bo";
  eve.firstName = "Eve", eve.lastName = "Evil", eve.alias = "`$Eve";
  if (set == 2) {
    ann.alias = LineSafe(Hostile(255));
    eve.alias = Hostile(19);
  }
  if (set == 3) {
    ann.level = 0;
    ann.hitPoints = 0;
    ann.gold = -5;
  }
  std::string players;
  for (int i = 0; i < 3; ++i) {
    HostPlayerRecord r = MakePlayerRecord(i == 0 ? ann : i == 1 ? bo : eve, i);
    players.append(reinterpret_cast<const char*>(r.raw), kHostRecordSize);
  }
  fs.files["PLAYER.DAT"] = players;
  fs.caller = {0, ann.firstName + " " + ann.lastName, ann.alias, "1"};

  DropInfo d;
  d.graphicsMode = 3;
  d.minutesLeft = 30;
  d.alias = ann.alias;
  d.firstName = ann.firstName;
  d.lastName = ann.lastName;
  d.commPort = 1;
  d.callerBaud = d.portBaud = 38400;
  d.fossilDriver = true;
  d.hostFlagLine = "0";
  fs.files["INFO.1"] = FormatDropFile(d);

  std::string props = shippedProps;
  SetOwner(props, 3, "Bo Baker", "`@Bo");
  SetOwner(props, 13, fs.caller.realName, ann.alias);
  SetOwner(props, 5, "Eve Evil", eve.alias);
  if (set == 2) {
    for (std::size_t at = 0; at + kPropertyRecordSize <= props.size(); at += kPropertyRecordSize) {
      auto* rec = reinterpret_cast<uint8_t*>(props.data() + at);
      PropertyRecord r;
      DecodePropertyRecord(rec, r);
      r.propertyName = Hostile(255 - at / kPropertyRecordSize);
      EncodePropertyRecord(r, rec);
    }
  }
  fs.files["PROPERTY.DAT"] = props;

  std::string chest = shippedChest;
  if (set == 2) {
    for (std::size_t at = 0; at + kChestCardSize <= chest.size(); at += kChestCardSize) {
      auto* rec = reinterpret_cast<uint8_t*>(chest.data() + at);
      ChestCard c;
      DecodeChestCard(rec, c);
      c.cardLine1 = Hostile(36);
      c.cardLine3 = Hostile(20);
      EncodeChestCard(c, rec);
      rec[0] = 255;  // a length beyond the room
    }
  }
  fs.files["COMMCHEST.DAT"] = chest;

  std::string monsters;
  for (int i = 0; i < 200; ++i) {
    MonsterRecord m;
    m.monsterName = set == 2 ? Hostile(64) : "`4Monster " + std::to_string(i);
    m.weaponName = set == 2 ? Hostile(60) : "`%claw";
    m.monsterGold = 100 * i;
    m.monsterExperience = 10 * i;
    m.monsterHitPoints = set == 3 ? 0 : 5 + i % 40;
    uint8_t b[kMonsterRecordSize];
    std::memset(b, 0xEE, sizeof b);
    EncodeMonsterRecord(m, b);
    if (set == 2) b[0] = 255, b[69] = 255;
    monsters.append(reinterpret_cast<const char*>(b), kMonsterRecordSize);
  }
  fs.files["LENEMY.DAT"] = monsters;

  std::string daily = DailyBytes("Bo Baker", "`@Bo", 21, 7, 1234);
  if (set != 0) daily += DailyBytes(fs.caller.realName, ann.alias, playedToday ? 22 : 21, position, set == 3 ? -money : money);
  fs.files["DCR.DAT"] = daily;
  // The weekly count: advanced today, or the reset due.
  fs.files["DCRDATE.DAT"] = set == 3 ? std::string("\x15\x00\x08", 3) : std::string("\x15\x00\x03", 3);
  fs.files["MAIL1.DAT"] = std::string("`2An old letter\r\n\x1a", 17);
  return fs;
}

// The shared page the child copies its coverage counters to.
uint8_t* sharedCounters = nullptr;
std::size_t counterBytes = 0;

void ClearDir() {
  std::string cmd = "find '" + ScratchDir() + "/lord' -mindepth 1 -delete 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
  }
}
}  // namespace

// Input: a mode byte (file set; the top bit: the caller played today), the caller's position, the number of
// scripted draws and the draws, then the keys: a byte 0 and the next byte
// make a sysop function key on the local keyboard; every other byte comes
// from the caller. When the keys run out the caller hangs up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  if (!sharedCounters) {
    counterBytes = CoverageCounterBytes();
    if (counterBytes > 0)
      sharedCounters = static_cast<uint8_t*>(
          ::mmap(nullptr, counterBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  }
  const int set = data[0] % 4;
  const int position = data[1] % 24;
  const std::size_t ndraws = std::min<std::size_t>(data[2], size - 3);
  FileSet fs = MakeFiles(set, position, 500 + 97 * data[1], (data[0] & 0x80) != 0);
  const std::string dir = ScratchDir() + "/lord";
  ::mkdir(dir.c_str(), 0755);
  ClearDir();
  for (const auto& [name, bytes] : fs.files) WriteBytes(dir + "/" + name, bytes);
  const DirSnapshot before = TakeSnapshot(dir);

  // A child of our own rather than RunInChild: the signal that ended it is
  // part of the finding.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    static FakePlatform fake;
    platform = &fake;
    if (::chdir(dir.c_str()) != 0) ::_exit(98);
    for (std::size_t i = 0; i < ndraws; ++i) fake.draws.push_back(data[3 + i]);
    for (std::size_t i = 3 + ndraws; i < size; ++i) {
      if (data[i] == 0 && i + 1 < size) {
        static constexpr int kScans[] = {kScanF1, kScanF2, kScanF7, kScanF8, kScanF10, 61, 72};
        fake.localKeys.push_back({kExtendedKey | kScans[data[++i] % std::size(kScans)], 0});
      } else {
        fake.lineKeys.push_back({data[i], 0});
      }
    }
    fake.onExit = [](std::string&) {
      if (sharedCounters) SaveCoverageCounters(sharedCounters);
    };
    ::alarm(30);  // a visit that spins without waiting is a hang
    static char arg0[] = "deedcr", arg1[] = "1", arg2[] = ".";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    RunGame(3, argv);
    ::_exit(97);  // RunGame returned
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) Finding("the visit did not end within 30 s (a hang)");
  if (WIFSIGNALED(status))
    Finding("the visit was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
            ")");
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (sharedCounters) RestoreCoverageCounters(sharedCounters);
  if (exitCode == 97) Finding("RunGame returned");
  if (exitCode == 99) Finding("the visit ran past the fake clock's limit");
  if (exitCode != 0) Finding("the visit ended with exit code " + std::to_string(exitCode));
  const DirSnapshot after = TakeSnapshot(dir);
  std::string bad = CheckVisitFiles(before, after, fs.caller);
  if (!bad.empty()) Finding(bad);
  return 0;
}
