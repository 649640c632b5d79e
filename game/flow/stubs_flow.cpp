// Placeholder until the board is built; replaced by the flow and board code.
#include "game/flow/board.h"
#include "game/flow/drawings.h"
#include "game/flow/flow.h"
#include "game/flow/game_state.h"
#include "platform/program.h"

// Also defined in game_state.cpp, so a program can link only one of the two files.
GameState game;
// Declared noreturn, as are PlayBoard and EndOfDay, so these three stop the program where the
// other stubs simply return.
void RunGame(int, char**) { StopProgram(0); }
void ShowTitle() {}
void OfferRules() {}
void ShowRules() {}
void GameExitHandler() {}
void FinishVisit() {}
void PlayBoard() { StopProgram(0); }
void DrawBoard() {}
void ThrowDice() {}
void MoveToken() {}
void PassGo() {}
void DispatchSpecialSquare() {}
void EndOfDay() { StopProgram(0); }
// Gives a real answer even here.
bool IsSpecialSquare(int s) { return s == 2 || s == 6 || s == 9 || s == 11 || s == 15 || s == 18; }
void DrawToken() {}
void EraseToken() {}
void DrawDiceCup() {}
void AnimateThrow() {}
void DrawDiceFace() {}
void DrawGoCard() {}
void DrawSquareCard() {}
