#include "door/exits.h"

#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/line.h"
#include "door/status_line.h"
#include "door/terminal.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace {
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
    case 59:  // F1
      door.statusPage ^= 1;
      DrawStatusLine();
      return 0;
    case 60:  // F2
      if (door.chatOpen) return 0;
      SysopChat();
      return 3;
    case 65:  // F7
      StartTimer(door.timeLimitTimer, TimerSecondsLeft(door.timeLimitTimer) + 120);
      return 0;
    case 66:  // F8
      StartTimer(door.timeLimitTimer, TimerSecondsLeft(door.timeLimitTimer) - 120);
      return 0;
    case 68:  // F10
      WriteCodesLine("");
      WriteCodesLine("Returning TO BBS, please stAND-by....");
      StopProgram(0);
    default:
      return 0;
  }
}

void DoorExitStep() {
  // Nothing may cut the exit step short: the tests of the visit are over.
  door.cutShort = true;
  int32_t seconds = TimerSecondsLeft(door.visitTimer);
  dropInfo.minutesLeft = seconds > 0 ? seconds / 60 : 0;
  if (hostRecordLoaded) SaveHostPlayer();
  // A drop file that could not be read holds only initial values; writing
  // it would replace LORD's file with them.
  if (doorPaths.dropFileRead) WriteDropFile();
  ConsoleLine("De-initializing Async Handler!");
  if (door.lineOpen) {
    FlushOutput();
    platform->LineRelease();
    door.lineOpen = false;
  }
  localScreen.SetColours(7, 0);
  localScreen.ClearWindow();
  platform->ConsolePresent(localScreen);
}
