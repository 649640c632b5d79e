// The sysop's status line on the bottom row of the local console (the
// caller never sees it). Page one: the caller, the program, the node and the
// time left; page two: the sysop's keys and the serial driver.
#pragma once

#include <string>

inline constexpr int kStatusRow = 25;
// The last row of the local console's window once the status line is up.
inline constexpr int kWindowBottomWithStatus = 23;

// Redraws the status line when a second has passed since the last drawing
// (or at once when forced), so that the time left counts down.
void RefreshStatusLine(bool force = false);
// Draws the current page now.
void DrawStatusLine();
// Text of the current page (80 columns).
std::string StatusLineText();
// Milliseconds until the next once-a-second refresh.
int StatusLineMsToNextRefresh();
