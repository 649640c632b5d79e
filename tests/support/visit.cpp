/*
 * Fills the door's global state by hand, so that game code can run as if a visit were under way.
 */
#include "tests/support/visit.h"

#include "door/status_line.h"
#include "door/timers.h"

void BeginTestVisit(bool remote, const TestPlayer& player, bool loadHost) {
  door.programName = "Deedcroft";
  door.programVersion = "1.8";
  door.localMode = !remote;
  door.lineOpen = remote;
  door.ansiMode = true;
  door.localAnsi = true;
  localScreen.windowBottom = kWindowBottomWithStatus;  // as StartDoor leaves it
  StartTimer(door.timeLimitTimer, 3600);
  StartTimer(door.visitTimer, 3600);
  StartTimer(door.inactivityTimer, kInactivitySeconds);
  dropInfo.alias = player.alias;
  dropInfo.firstName = player.firstName;
  dropInfo.lastName = player.lastName;
  dropInfo.graphicsMode = 3;
  dropInfo.commPort = remote ? 1 : 0;
  dropInfo.minutesLeft = 3600;
  if (loadHost) {
    // Made from the same player as the dropInfo names, so the two agree. Without loadHost, both
    // host globals keep their earlier values.
    hostPlayer = MakePlayerRecord(player, 0);
    hostRecordLoaded = true;
  }
}
