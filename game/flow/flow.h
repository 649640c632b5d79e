// The module's main sequence, the screens before the board and the exit handler.
#pragma once

inline constexpr const char* kProgramName = "Deedcroft";
inline constexpr const char* kProgramVersion = "1.8";

[[noreturn]] void RunGame(int argc, char** argv);
void ShowTitle();
void OfferRules();
void ShowRules();
void GameExitHandler();
void FinishVisit();
