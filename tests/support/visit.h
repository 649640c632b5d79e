// Door state for calling game code directly inside RunInChild, without the
// start-up: as if the door had started with a caller on the line (remote)
// or on the local console.
#pragma once

#include <string>

#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "tests/support/lord_dir.h"

// Sets door settings and timers (60 minutes, 180 s inactivity) and, from the
// player, dropInfo's names and alias. The host record is loaded from the
// player's values when `loadHost` (hostRecordLoaded stays false otherwise).
void BeginTestVisit(bool remote, const TestPlayer& player = TestPlayer{}, bool loadHost = true);
