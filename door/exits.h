// Time limits, carrier loss, keyboard timeout, the sysop's keys and the
// door layer's exit step.
#pragma once

[[noreturn]] void TimeLimitExit();
[[noreturn]] void CarrierLossExit();
[[noreturn]] void KeyboardTimeoutExit();

// PC scan codes of the sysop's function keys.
inline constexpr int kScanF1 = 59;
inline constexpr int kScanF2 = 60;
inline constexpr int kScanF7 = 65;
inline constexpr int kScanF8 = 66;
inline constexpr int kScanF10 = 68;

// An extended local key (PC scan code); returns the key to pass on (0, or 3
// after a chat).
int HandleFunctionKey(int scanCode);

// Installed by StartDoor; runs last at every stop.
void DoorExitStep();

// Sysop chat (F2): returns when either side presses ESC.
void SysopChat();
