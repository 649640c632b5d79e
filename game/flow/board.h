// The board and its loop of throws.
#pragma once

[[noreturn]] void PlayBoard();
void DrawBoard();
void ThrowDice();
void MoveToken();
void PassGo();
void DispatchSpecialSquare();
[[noreturn]] void EndOfDay();
// Squares 2, 6, 9, 11, 15 and 18.
bool IsSpecialSquare(int square);
