// Drawings over the board: token, dice cup, flying die, pips, square cards.
#pragma once

void DrawToken();
void EraseToken();
void DrawDiceCup();
void AnimateThrow();
void DrawDiceFace();
void DrawGoCard();
void DrawSquareCard();
