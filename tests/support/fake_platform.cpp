/*
 * Runs game code in a forked child against scripted input and a simulated clock, then carries what
 * happened back to the test over a pipe. RunInChild forks, installs the fake and reads until the
 * pipe closes; Exit writes the blobs in a fixed order that the reader has to follow exactly.
 * Inside the child the clock moves through Advance, so script entries come due when the game waits
 * or sleeps, not as real time passes. An entry is due once nowMs reaches its queue's ready time
 * plus the entry's own delay.
 */
#include "tests/support/fake_platform.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/line.h"
#include "door/terminal.h"

namespace {
// The length goes first in native byte order, which is enough between a process and its own fork:
// "ab" takes 6 bytes.
void PutBlob(std::string& out, const std::string& blob) {
  uint32_t n = static_cast<uint32_t>(blob.size());
  out.append(reinterpret_cast<const char*>(&n), 4);
  out += blob;
}

// On a short input this returns false and leaves `blob` as it was, so a truncated report gives
// default fields, not garbage.
bool GetBlob(const std::string& in, std::size_t& pos, std::string& blob) {
  if (pos + 4 > in.size()) return false;
  uint32_t n;
  std::memcpy(&n, in.data() + pos, 4);
  pos += 4;
  if (pos + n > in.size()) return false;
  blob = in.substr(pos, n);
  pos += n;
  return true;
}

// Every line gets its own '\n', so empty lines survive the trip: {"a", ""} becomes "a\n\n", which
// Split turns back into two entries.
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + '\n';
  return s;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> v;
  std::string cur;
  for (char c : s) {
    if (c == '\n') {
      v.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return v;
}
}  // namespace

// Only the first key carries the delay; the rest follow at once. The unsigned cast keeps bytes
// above 127 positive, clear of the negative event codes.
void AddKeys(std::deque<ScriptKey>& q, const std::string& keys, int afterMs) {
  bool first = true;
  for (char c : keys) {
    q.push_back({static_cast<unsigned char>(c), first ? afterMs : 0});
    first = false;
  }
}

bool FakePlatform::LineOpen(int port, bool) {
  if (lineOpenFails) return false;
  lineOpened = true;
  openedPort = port;
  return true;
}

// Stops at the first ordinary key, so an event behind an unread key waits until that key is taken.
void FakePlatform::TakeEvents() {
  // Signals and hang-ups in the line script happen when they come due.
  while (!lineKeys.empty() && lineKeys.front().ch <= kScriptHangUp && nowMs >= lineReadyAt + lineKeys.front().afterMs) {
    int ev = lineKeys.front().ch;
    // Counts from when the event was due, not from now: delays of 100 and 50 fall at 100 and 150
    // even if nobody looks before 400.
    lineReadyAt += lineKeys.front().afterMs;
    lineKeys.pop_front();
    if (ev == kScriptHangUp) hungUp = true, carrier = false;
    if (ev == kScriptSighup) carrier = false;
    if (ev == kScriptSigterm) terminate = true;
    if (ev == kScriptReadError) readError = true;
    if (ev == kScriptPeerCloses) peerClosed = true;
  }
}

// Events are never handed out as keys. TakeEvents looks only at lineKeys, so an event placed in
// localKeys would block the keys behind it.
bool FakePlatform::Available(std::deque<ScriptKey>& q, uint64_t& readyAt) {
  TakeEvents();
  return !q.empty() && q.front().ch > kScriptHangUp && nowMs >= readyAt + q.front().afterMs;
}

long FakePlatform::LineRead(uint8_t* buf, std::size_t n) {
  if (hungUp) return kLineHangUp;
  TakeEvents();
  if (readError) {
    // One scripted error fails one read; the next read goes on with the keys.
    readError = false;
    return kLineError;
  }
  std::size_t got = 0;
  while (got < n && Available(lineKeys, lineReadyAt)) {
    lineReadyAt = nowMs;  // the next key's delay counts from now
    buf[got++] = static_cast<uint8_t>(lineKeys.front().ch);
    lineKeys.pop_front();
  }
  // Keys already due are delivered first; the peer's close becomes a hang-up only when a read
  // finds none.
  if (got == 0 && peerClosed) hungUp = true;
  if (got == 0 && hungUp) return kLineHangUp;
  return static_cast<long>(got);
}

long FakePlatform::LineWrite(const uint8_t* buf, std::size_t n) {
  if (hungUp) return kLineHangUp;
  // The full count is reported but nothing is stored, so lineOutput holds only what the caller
  // could still receive.
  if (peerClosed) return static_cast<long>(n);
  if (!writeResults.empty()) {
    long r = writeResults.front();
    writeResults.pop_front();
    if (r < 0) {
      if (r == kLineHangUp) hungUp = true, carrier = false;
      return r;
    }
    // A scripted 3 against a 10-byte write takes 3 and leaves the other 7 for the game to offer
    // again. A 0 is used up too, so the next write gets the next result.
    if (static_cast<std::size_t>(r) < n) n = static_cast<std::size_t>(r);
    if (n == 0) return 0;
  }
  // The min keeps the unsigned subtraction from wrapping when the output is already past the
  // limit. With a limit of 100 and 95 bytes stored, 5 more fit.
  uint64_t room = lineTakesAtMost - std::min<uint64_t>(lineTakesAtMost, lineOutput.size());
  if (room < n) n = static_cast<std::size_t>(room);
  if (n == 0) return 0;
  lineOutput.append(reinterpret_cast<const char*>(buf), n);
  ++lineWrites;
  return static_cast<long>(n);
}

int FakePlatform::LocalKey() {
  if (!Available(localKeys, localReadyAt)) return kNoKey;
  localReadyAt = nowMs;
  int k = localKeys.front().ch;
  localKeys.pop_front();
  return k;
}

// Does not return once the limit is passed: a game loop that waits forever ends with code 99 and
// still reports its results.
void FakePlatform::Advance(uint64_t ms) {
  nowMs += ms;
  if (nowMs > limitMs) {
    std::fprintf(stderr, "fake platform: the case ran past its time limit\n");
    Exit(99);
  }
}

// Never blocks for real: it returns at once when a key is due, otherwise it jumps the clock to the
// next moment of interest.
void FakePlatform::WaitForInput(int timeoutMs, bool lineWrite) {
  ++waits;
  TakeEvents();
  if (peerClosed && !hungUp) {
    hungUp = true;  // the line is still watched: the wait wakes to the close
    return;
  }
  bool lineDry = lineKeys.empty();
  bool localDry = localKeys.empty();
  // Waiting for room: keys do not wake it; room may come at the next write.
  if (lineWrite) {
    // At least 1 ms passes, so a loop that retries a full line still reaches the time limit.
    Advance(static_cast<uint64_t>(std::clamp(timeoutMs, 1, 200)));
    TakeEvents();
    return;
  }
  if (!lineDry && Available(lineKeys, lineReadyAt)) return;
  if (!localDry && Available(localKeys, localReadyAt)) return;
  // Next moment something becomes due.
  uint64_t due = nowMs + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
  // At 1000 with a timeout of 500, a line key ready at 900 plus 300 pulls the wake-up forward from
  // 1500 to 1200.
  if (!lineDry) due = std::min(due, lineReadyAt + lineKeys.front().afterMs);
  if (!localDry) due = std::min(due, localReadyAt + localKeys.front().afterMs);
  // Both scripts must be empty and the line opened, so a purely local case runs on by timeouts
  // instead.
  if (lineDry && localDry && hangUpWhenDry && lineOpened) {
    hungUp = true;
    carrier = false;
    return;
  }
  // The 1 ms floor keeps a loop polling with a zero timeout moving.
  Advance(due > nowMs ? due - nowMs : 1);
  TakeEvents();
}

void FakePlatform::Sleep(int ms) {
  sleeps.push_back(static_cast<uint64_t>(ms));
  Advance(static_cast<uint64_t>(ms));
  TakeEvents();
}

// 18.2 ticks a second, in whole numbers: 1000 ms gives 18 and 10000 ms gives 182. The count wraps
// at midnight.
uint32_t FakePlatform::Ticks() {
  return static_cast<uint32_t>((startTicks + nowMs * 182 / 10000) % kTicksPerDay);
}

// A scripted 7 with range 5 gives 2; range 0 uses up no draw. After the script, a generator with a
// fixed seed repeats the same sequence on each run.
uint32_t FakePlatform::Random(uint32_t range) {
  if (range == 0) return 0;
  if (!draws.empty()) {
    uint32_t v = draws.front();
    draws.pop_front();
    return v % range;
  }
  lcg = lcg * 1103515245u + 12345u;
  return (lcg >> 16) % range;
}

void FakePlatform::Exit(int code) {
  // Bytes still queued for the caller belong to what the caller was sent
  // (a body that returns, or a stop before the exit step, leaves them there).
  if (line.txLength > 0 && !hungUp) {
    lineOutput.append(reinterpret_cast<const char*>(line.tx), line.txLength);
    line.txLength = 0;
  }
  std::string extra;
  // Called before the report is built, so anything the hook changes in the fake is reported as
  // well.
  if (onExit) onExit(extra);
  if (resultFd >= 0) {
    std::string out;
    out.append(returned ? "R" : "S");
    PutBlob(out, lineOutput);
    PutBlob(out, Join(consoleLog));
    // Copies the cells from the object's own address, so they must stay at the start of Screen.
    std::string screen(reinterpret_cast<const char*>(&localScreen), sizeof(Cell) * kScreenRows * kScreenColumns);
    screen.append(reinterpret_cast<const char*>(&localScreen.column), sizeof(int));
    screen.append(reinterpret_cast<const char*>(&localScreen.row), sizeof(int));
    PutBlob(out, screen);
    PutBlob(out, extra);
    PutBlob(out, std::to_string(nowMs));
    std::string sl;
    for (auto s : sleeps) sl += std::to_string(s) + "\n";
    PutBlob(out, sl);
    std::size_t done = 0;
    // A pipe may take only part of a large report, so the rest is offered again.
    while (done < out.size()) {
      ssize_t w = ::write(resultFd, out.data() + done, out.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::close(resultFd);
  }
  // _exit skips the stdio flush, and also the exit handlers inherited from the test runner, which
  // must not run in the child.
  std::fflush(nullptr);
  ::_exit(code);
}

bool ChildResult::ConsoleHas(const std::string& line) const {
  for (const auto& l : consoleLog)
    if (l == line) return true;
  return false;
}

ChildResult RunInChild(const std::string& dir, const std::function<void(FakePlatform&)>& setup,
                       const std::function<void()>& body) {
  int fds[2];
  ChildResult r;
  if (::pipe(fds) != 0) return r;
  // Text still buffered at the fork would be printed by both processes.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Constructed only in the child, so no state carries over from one case to the next.
    static FakePlatform fake;
    fake.resultFd = fds[1];
    platform = &fake;
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(98);
    if (setup) setup(fake);
    body();
    fake.returned = true;
    fake.Exit(0);
  }
  ::close(fds[1]);
  // Read to the end before waitpid: a report larger than the pipe's buffer would leave the child
  // blocked in write and the parent waiting for it.
  std::string in;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.crashed = true;
  // A crash or a failed chdir sends no report, so only the exit status is known.
  if (in.empty()) return r;
  r.returned = in[0] == 'R';
  std::size_t pos = 1;
  std::string console, screen, elapsed, sl;
  GetBlob(in, pos, r.lineOutput);
  GetBlob(in, pos, console);
  r.consoleLog = Split(console);
  if (GetBlob(in, pos, screen) && screen.size() >= sizeof(Cell) * kScreenRows * kScreenColumns + 2 * sizeof(int)) {
    std::memcpy(&r.screen.cells, screen.data(), sizeof(Cell) * kScreenRows * kScreenColumns);
    std::memcpy(&r.screen.column, screen.data() + sizeof(Cell) * kScreenRows * kScreenColumns, sizeof(int));
    std::memcpy(&r.screen.row, screen.data() + sizeof(Cell) * kScreenRows * kScreenColumns + sizeof(int), sizeof(int));
  }
  GetBlob(in, pos, r.extra);
  if (GetBlob(in, pos, elapsed)) r.elapsedMs = std::strtoull(elapsed.c_str(), nullptr, 10);
  if (GetBlob(in, pos, sl))
    for (const auto& s : Split(sl)) r.sleeps.push_back(std::strtoull(s.c_str(), nullptr, 10));
  return r;
}
