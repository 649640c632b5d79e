// The sysop's status line on the bottom row of the local console.
#pragma once

// Redraws the status line when a second has passed (or when forced) and
// repeats the time-limit and carrier tests.
void RefreshStatusLine(bool force = false);
// Draws the current page now.
void DrawStatusLine();
// Milliseconds until the next once-a-second refresh.
int StatusLineMsToNextRefresh();
