// LORD's drop file INFO.<node> and the door's start-up.
#pragma once

#include <cstdint>
#include <string>

struct DropInfo {
  uint32_t recordNumber = 0;  // in PLAYER.DAT, from 0
  // False when line 1 is not a whole number in 0..65535: it names no record
  // of PLAYER.DAT (as one beyond its end would), and the line goes back to
  // LORD as it was read.
  bool recordNumberFits = true;
  std::string recordLine;
  uint8_t graphicsMode = 0;
  bool ripEnabled = false;
  bool hasFairy = false;
  int32_t minutesLeft = 0;  // seconds during the visit; minutes again at the exit step
  // The names as the game shows and stores them (DCR.DAT, PROPERTY.DAT,
  // letters, the status line): control bytes read as "." (ShownText), so
  // that a name cannot clear or move another caller's screen. Colour codes
  // are LORD's and stay. LORD gets its lines back exactly as it wrote them.
  std::string alias;
  std::string aliasLine;  // line 6 exactly as read, written back unchanged
  std::string firstName;
  std::string firstNameLine;  // line 7 as read
  std::string lastName;
  std::string lastNameLine;  // line 8 as read
  uint8_t commPort = 0;
  int32_t callerBaud = 0;
  int32_t portBaud = 0;
  bool fossilDriver = false;
  std::string hostFlagLine;
  bool cleanMode = false;
};

extern DropInfo dropInfo;

struct DoorPaths {
  std::string nodeText;
  uint8_t nodeNumber = 0;
  std::string lordDirectory;
  std::string playerFile;  // lordDirectory + "PLAYER.DAT"
  std::string dropFile;    // lordDirectory + "INFO." + nodeText
  bool dropFileRead = false;
};

extern DoorPaths doorPaths;

// Command line for StartDoor (set by main).
void SetDoorArguments(int argc, char** argv);

void StartDoor();
void ReadDropFile();
// Writes the drop file back; when that fails, the message, 1500 ms and a stop.
void WriteDropFile();
// The write itself: false when the file could not be written.
bool StoreDropFile();

// Parse and format of the 14 lines (no file access), for tests and tools.
void ParseDropLines(const std::string* lines, int count, DropInfo& info);
std::string FormatDropFile(const DropInfo& info);
// lordDirectory completion: "\" appended unless empty or ending in "\" or ":".
std::string CompleteDirectory(const std::string& dir);
