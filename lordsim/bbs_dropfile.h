// The drop files a BBS writes for a door: DOOR32.SYS and DOOR.SYS.
#pragma once

#include <string>

enum class BbsDropKind { Door32, DoorSys };

// What `lordsim door` needs of the BBS's drop file.
struct BbsDrop {
  BbsDropKind kind = BbsDropKind::Door32;
  bool local = false;       // comm type 0, COM0:
  int commType = 0;         // DOOR32.SYS line 1 (DOOR.SYS: 0 local, else 2)
  int handle = -1;          // DOOR32.SYS line 2: the descriptor inherited (-1: none named)
  long baud = 0;            // the caller's speed
  long portBaud = 0;        // the line's (DTE) speed
  std::string realName;     // as written, blanks at the ends taken off
  std::string alias;        // "" when the BBS wrote none
  int minutesLeft = 0;      // held to 0 .. 1440
  bool ansi = true;
  int node = 0;
};

// Reads `path`; the kind comes from the file name in any case ("door32.sys",
// "DOOR.SYS"). On failure returns false with a message naming the path and
// what is wrong with the file.
bool ReadBbsDropFile(const std::string& path, BbsDrop& drop, std::string& error);
