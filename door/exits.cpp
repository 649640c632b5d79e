#include "door/exits.h"

#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/status_line.h"
#include "door/terminal.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace {
constexpr int32_t kSysopStepSeconds = 120;  // F7 and F8

// The three exits that cut a visit short. From the first step on nothing
// reaches the caller any more and none of the tests is made again, so no
// second exit can begin while this one runs.
[[noreturn]] void CutShort(const char* message) {
  door.cutShort = true;
  SaveHostPlayerOnCutShort();
  hostRecordLoaded = false;
  ConsoleLine("");
  ConsoleLine(message);
  ConsoleLine("");
  Pause(1000);
  StopProgram(0);
}
}  // namespace

void TimeLimitExit() { CutShort("(*** Time limit exceeded ***)"); }
void CarrierLossExit() { CutShort("Carrier Dropped, returning TO BBS."); }
void KeyboardTimeoutExit() { CutShort("Keyboard Timeout!"); }

int HandleFunctionKey(int scanCode) {
  switch (scanCode) {
    case kScanF1:
      door.statusPage ^= 1;
      RefreshStatusLine(true);
      return 0;
    case kScanF2:
      if (door.chatOpen) return 0;
      SysopChat();
      return 3;
    case kScanF7:
      StartTimer(door.timeLimitTimer, TimerSecondsLeft(door.timeLimitTimer) + kSysopStepSeconds);
      return 0;
    case kScanF8:
      // At or below zero the timer has run out; the next test ends the visit.
      StartTimer(door.timeLimitTimer, TimerSecondsLeft(door.timeLimitTimer) - kSysopStepSeconds);
      return 0;
    case kScanF10:
      door.kickingOff = true;
      WriteCodesLine("");
      WriteCodesLine("Returning TO BBS, please stAND-by....");
      StopProgram(0);
    default:
      return 0;
  }
}

void DoorExitStep() {
  // The visit is over: nothing more for the caller's screen, no more tests.
  door.cutShort = true;
  int32_t seconds = TimerSecondsLeft(door.visitTimer);
  dropInfo.minutesLeft = seconds > 0 ? seconds / 60 : 0;
  // The caller's record before the drop file that tells LORD the visit has
  // ended. Should the write fail, its report waits until the drop file and
  // the line are seen to (it ends the program: this is the last handler).
  const int saveFailure = hostRecordLoaded ? SaveHostPlayerKeepingError() : 0;
  // A drop file that could not be read holds only initial values; writing
  // it would replace LORD's file with them.
  bool dropFileFailed = doorPaths.dropFileRead && !StoreDropFile();
  if (dropFileFailed) {
    ConsoleLine("The INFO.* file was ** NOT ** found!!!");
    Pause(1500);
  }
  ConsoleLine("De-initializing Async Handler!");
  if (door.lineOpen) {
    FlushOutput();
    platform->LineRelease();
    door.lineOpen = false;
  }
  localScreen.SetColours(7, 0);
  localScreen.ClearWindow();
  platform->ConsolePresent(localScreen);
  if (saveFailure != 0) HostPlayerSaveFailed(saveFailure);
}
