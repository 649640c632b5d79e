// A fake platform for behaviour tests: scripted keys on either keyboard, the
// caller's bytes captured, a fake clock that pauses and idle waits advance
// at once, and scripted random draws. Game code runs in a child process (one
// per case) so that a program stop ends the case, not the test runner.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/screen.h"

// Special entries of a key script.
inline constexpr int kScriptHangUp = -100;   // the caller's line closes
inline constexpr int kScriptSighup = -101;   // SIGHUP arrives
inline constexpr int kScriptSigterm = -102;  // SIGTERM arrives
inline constexpr int kScriptReadError = -103;  // the next line read reports an error
// The caller's end of a TCP socket closes: no carrier drops and no signal
// comes. The next read finds the end of the stream, a write is still taken
// (into the void), and a wait on the line wakes at once.
inline constexpr int kScriptPeerCloses = -104;

struct ScriptKey {
  int ch;              // byte, kExtendedKey|scan (local keys), or a kScript* event
  int afterMs = 0;     // available this long after the previous key was taken
};

class FakePlatform : public Platform {
 public:
  // --- script
  std::deque<ScriptKey> lineKeys;
  std::deque<ScriptKey> localKeys;
  std::deque<uint32_t> draws;    // raw results of Random(n), taken in order (mod n)
  bool hangUpWhenDry = true;     // remote: the caller hangs up when the script ends
  bool lineOpenFails = false;
  uint32_t startTicks = 0;       // BIOS tick count at the start
  CalendarDate date{2026, 12, 22, 2};
  uint64_t limitMs = 48ull * 3600 * 1000;  // a runaway case ends here
  // Results for the next line writes: a byte count the line takes at most
  // (0 = full), or kLineError / kLineHangUp. Empty: every write is taken whole.
  std::deque<long> writeResults;
  bool consoleShown = true;      // false: a headless node
  // Bytes the caller reads in all before reading nothing more (the line is
  // full from then on).
  uint64_t lineTakesAtMost = UINT64_MAX;

  // --- observed
  std::string lineOutput;        // every byte the caller was sent
  std::vector<std::string> consoleLog;
  uint64_t nowMs = 0;            // fake time since the start
  uint64_t lineWrites = 0;
  bool lineOpened = false;
  bool lineReleased = false;
  int openedPort = 0;
  std::vector<uint64_t> sleeps;  // each Sleep's length
  uint64_t waits = 0;            // WaitForInput calls: the process's wake-ups

  // Runs in the child just before it ends; may append to `extra`.
  std::function<void(std::string& extra)> onExit;
  int resultFd = -1;
  bool returned = false;

  bool LineOpen(int port, bool fossil) override;
  std::string LineSettings() override { return "38400 N81"; }
  long LineRead(uint8_t* buf, std::size_t n) override;
  long LineWrite(const uint8_t* buf, std::size_t n) override;
  bool LineCarrier() override { return carrier; }
  void LineRelease() override { lineReleased = true; }
  int LocalKey() override;
  void ConsolePresent(Screen&) override {}
  bool ConsoleShown() override { return consoleShown; }
  void ConsoleLog(const std::string& line) override { consoleLog.push_back(line); }
  void WaitForInput(int timeoutMs, bool lineWrite) override;
  void Sleep(int ms) override;
  uint32_t Ticks() override;
  uint32_t TimeOfDayHundredths() override { return static_cast<uint32_t>((nowMs / 10) % 8640000); }
  CalendarDate Today() override { return date; }
  void Randomize() override {}
  uint32_t Random(uint32_t range) override;
  bool TerminateRequested() override { return terminate; }
  [[noreturn]] void Exit(int code) override;

 private:
  bool carrier = true;
  bool hungUp = false;
  bool terminate = false;
  bool readError = false;
  bool peerClosed = false;  // not yet seen by a read or a wait
  uint64_t lineReadyAt = 0, localReadyAt = 0;
  uint32_t lcg = 12345;
  bool Available(std::deque<ScriptKey>& q, uint64_t& readyAt);
  void Advance(uint64_t ms);
  void TakeEvents();
};

// What a child run left behind.
struct ChildResult {
  int exitCode = -1;
  bool returned = false;   // the body returned without a program stop
  bool crashed = false;    // killed by a signal
  std::string lineOutput;
  std::vector<std::string> consoleLog;
  Screen screen;           // the local console at the end
  std::string extra;       // whatever the case's onExit hook recorded
  uint64_t elapsedMs = 0;  // fake time used
  std::vector<uint64_t> sleeps;

  bool ConsoleHas(const std::string& line) const;
  // The caller's screen, rendered by a real terminal emulator.
};

// Runs `body` in a child process with a FakePlatform installed as `platform`,
// the current directory set to `dir` (when not empty). `setup` configures
// the fake before the body runs. The child ends at the program stop (or when
// the body returns, with exit code 0 and `returned` set).
ChildResult RunInChild(const std::string& dir, const std::function<void(FakePlatform&)>& setup,
                       const std::function<void()>& body);

// Key script helpers: the text's bytes, each available at once.
void AddKeys(std::deque<ScriptKey>& q, const std::string& keys, int afterMs = 0);
