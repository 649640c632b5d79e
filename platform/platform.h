// The services below the door layer: the caller's line, the local keyboard
// and console, the clock, the random generator, pauses and the process end.
// One real implementation for Linux (platform/linux_*.cpp) and a fake for
// tests (tests/support/fake_platform.*) stand behind this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Screen;

// Results of the line's non-blocking reads and writes.
inline constexpr long kLineHangUp = -1;   // the other side is gone
inline constexpr long kLineError = -2;    // receive or send error, line still up

// Extended local keys are returned as kExtendedKey | PC scan code.
inline constexpr int kExtendedKey = 0x100;
inline constexpr int kNoKey = -1;

// BIOS-style clock: 18.2 ticks a second, restarting after this many ticks.
inline constexpr uint32_t kTicksPerDay = 1573040;

struct CalendarDate {
  int year = 1990, month = 1, day = 1, weekday = 1;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Caller line (COM1..COM8). Opening keeps the line's settings as found.
  virtual bool LineOpen(int port, bool fossil) = 0;
  // Speed, parity, data and stop bits as the BBS left them, e.g. "38400 N81".
  virtual std::string LineSettings() = 0;
  virtual long LineCallerSpeed() { return 0; }
  // Non-blocking: bytes read (0 when nothing waits), kLineHangUp or kLineError.
  virtual long LineRead(uint8_t* buf, std::size_t n) = 0;
  // Non-blocking: bytes taken (0 when the line is full), kLineHangUp or kLineError.
  virtual long LineWrite(const uint8_t* buf, std::size_t n) = 0;
  // False once the caller has gone (hang-up seen, modem carrier low, SIGHUP).
  virtual bool LineCarrier() = 0;
  // Gives the line back as it was found (terminal modes restored) and closes it.
  virtual void LineRelease() = 0;

  // --- Local keyboard: kNoKey, a byte 0..255, or kExtendedKey | scan code.
  virtual int LocalKey() = 0;

  // --- Local console: show the buffer's changed cells (nothing when headless).
  virtual void ConsolePresent(Screen& screen) = 0;
  // A console-only plain line that a BBS log should keep ("... not found!",
  // "Halting!!!", "Runtime error ..."); headless consoles send it to stderr.
  // A bell at its end is the module's own; any other control byte in it
  // (from a name or a path) is written to a log in a visible escaped form.
  virtual void ConsoleLog(const std::string& line) = 0;
  // The node this run serves, named in the log lines from now on.
  virtual void SetLogNode(int /*node*/) {}
  // Whether anything drawn is shown locally: false for a headless node, which
  // then has no status line to keep up to date.
  virtual bool ConsoleShown() { return true; }

  // --- Waiting. Blocks until the line or keyboard has input (or, with
  // lineWrite, the line has room) or the timeout passes. Never spins.
  virtual void WaitForInput(int timeoutMs, bool lineWrite) = 0;
  virtual void Sleep(int ms) = 0;

  // --- Clock.
  virtual uint32_t Ticks() = 0;  // 0 .. kTicksPerDay-1, from a monotonic clock
  virtual uint32_t TimeOfDayHundredths() = 0;
  virtual CalendarDate Today() = 0;

  // --- Random: one generator.
  virtual void Randomize() = 0;                  // seed from the time of day
  virtual uint32_t Random(uint32_t range) = 0;   // 0 .. range-1 (0 when range is 0)

  // --- SIGTERM seen: the BBS is taking the node down.
  virtual bool TerminateRequested() { return false; }

  // --- The process ends with this code; nothing runs after it.
  [[noreturn]] virtual void Exit(int code) = 0;
};

// The platform of this run; set once before anything else runs.
extern Platform* platform;

// The Linux platform for a real run.
Platform* MakeLinuxPlatform();
// The first thing a real run does: the signals that end a visit (a hang-up,
// a stop) are held back until the platform has its handlers in place, so
// that one coming in the first moments is met like any later one instead of
// killing the process before anything is saved.
void HoldVisitSignals();
// For a program that starts the module, in its child before the exec: those
// signals held and no other, so the module starts as after HoldVisitSignals
// whatever the starter itself keeps blocked.
void HoldOnlyVisitSignals();
