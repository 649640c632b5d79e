// Time limits, carrier loss, keyboard timeout, the sysop's keys and the
// door layer's exit step.
#pragma once

[[noreturn]] void TimeLimitExit();
[[noreturn]] void CarrierLossExit();
[[noreturn]] void KeyboardTimeoutExit();

// An extended local key (PC scan code); returns the key to pass on (0, or 3
// after a chat).
int HandleFunctionKey(int scanCode);

// Installed by StartDoor; runs last at every stop.
void DoorExitStep();

// Sysop chat (F2).
void SysopChat();
