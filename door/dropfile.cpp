#include "door/dropfile.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/shown_text.h"
#include "door/exits.h"
#include "door/status_line.h"
#include "door/terminal.h"
#include "platform/dosfile.h"
#include "platform/node_mark.h"
#include "platform/platform.h"
#include "platform/program.h"

DropInfo dropInfo;
DoorPaths doorPaths;

namespace {
int argCount = 0;
char** argValues = nullptr;

constexpr int kDropLines = 14;
constexpr int32_t kMaxMinutes = 1440;
constexpr int kPanelColumn = 22;
constexpr std::size_t kBoxInner = 33;  // the start-up box is 35 wide

// A drop-file number that must fit its field; anything else reads as 0.
int32_t FieldNumber(const std::string& s, int64_t lo, int64_t hi) {
  int32_t v = ConvertNumber(s);
  return (v < lo || v > hi) ? 0 : v;
}

// Line 1 names a record only when it is a whole number that fits 16 bits
// unsigned: the record's number, or -1 for anything else (a number out of
// range, "abc", "1x", an empty line). Read as 0, such a line would put the
// caller on player 0's record.
int32_t RecordNumberField(const std::string& line) {
  int32_t v = 0;
  return ParseNumber(line, v) && v >= 0 && v <= 65535 ? v : -1;
}

std::string Centred(const std::string& s) {
  std::string out(s.size() < kBoxInner ? (kBoxInner - s.size()) / 2 : 0, ' ');
  out += s;
  if (out.size() < kBoxInner) out.append(kBoxInner - out.size(), ' ');
  return out.substr(0, kBoxInner);
}

void ShowStartupPanel() {
  static constexpr auto kTop = Cp437("┌─────────────────────────────────┐");
  static constexpr auto kBottom = Cp437("└─────────────────────────────────┘");
  static constexpr auto kSide = Cp437("│");
  static const char* const kCredits[4] = {"Quillfen Door Kit v1.0", "the Linux door layer",
                                          "serial, pty and socket lines", "(c) Quillfen Software"};
  ClearScreen();
  SetColors(0, 4);
  WriteCodesLine("");
  int row = 1;
  MoveCursor(kPanelColumn, row++);
  WriteCodesLine(kTop);
  for (const char* credit : kCredits) {
    MoveCursor(kPanelColumn, row++);
    WriteCodesLine(kSide.str() + Centred(credit) + kSide.str());
  }
  // No OS/2, DESQview or Windows to report under Linux, so no lines for them.
  SetColors(0, 4);
  MoveCursor(kPanelColumn, row++);
  WriteCodesLine(kBottom);
  WriteCodesLine("");
  SetColors(15, 0);
  Pause(500);
}

void ShowUsage() {
  localScreen.ClearWindow();
  ConsoleLine("**** One or more of the required param strings are missing!!!! ****");
  ConsoleLine("Make sure the following lines are in your 3RDPARTY.DAT file.");
  ConsoleLine("Proper usage for this file is :");
  ConsoleLine(door.programName + " * C:\\LORDs\\Directory");
  ConsoleLine("");
  Pause(1500);
}
}  // namespace

void SetDoorArguments(int argc, char** argv) {
  argCount = argc;
  argValues = argv;
}

std::string CompleteDirectory(const std::string& dir) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == ':') return dir;
  return dir + "\\";
}

void ParseDropLines(const std::string* lines, int count, DropInfo& info) {
  std::string l[kDropLines];
  for (int i = 0; i < kDropLines && i < count; ++i) l[i] = lines[i];
  auto cap = [](const std::string& s) { return s.substr(0, 255); };
  info.recordLine = l[0];
  const int32_t record = RecordNumberField(l[0]);
  info.recordNumberFits = record >= 0;
  info.recordNumber = record >= 0 ? static_cast<uint32_t>(record) : 0;
  info.graphicsMode = static_cast<uint8_t>(FieldNumber(l[1], 0, 255));
  info.ripEnabled = l[2] == "RIP YES";
  info.hasFairy = l[3] == "FAIRY YES";
  info.minutesLeft = ConvertNumber(l[4]);
  info.aliasLine = l[5];
  info.alias = ShownText(cap(l[5]));
  info.firstNameLine = l[6];
  info.firstName = ShownText(cap(l[6]));
  info.lastNameLine = l[7];
  info.lastName = ShownText(cap(l[7]));
  // A port number too large for its byte is kept out of range, so the visit
  // stops instead of turning into a local one with the caller on the line.
  int32_t port = ConvertNumber(l[8]);
  info.commPort = static_cast<uint8_t>(port < 0 || port > 255 ? 255 : port);
  info.callerBaud = ConvertNumber(l[9]);
  info.portBaud = ConvertNumber(l[10]);
  info.fossilDriver = l[11] == "FOSSIL";
  info.hostFlagLine = cap(l[12]);
  info.cleanMode = l[13] == "CLEAN MODE ON";
}

std::string FormatDropFile(const DropInfo& d) {
  std::string out;
  auto add = [&](const std::string& s) { out += s + "\r\n"; };
  add(d.recordNumberFits ? std::to_string(d.recordNumber) : d.recordLine);
  add(std::to_string(d.graphicsMode));
  add(d.ripEnabled ? "RIP YES" : "RIP NO");
  add(d.hasFairy ? "FAIRY YES" : "FAIRY NO");
  add(std::to_string(d.minutesLeft));
  add(d.aliasLine.empty() ? d.alias : d.aliasLine);
  add(d.firstNameLine.empty() ? d.firstName : d.firstNameLine);
  add(d.lastNameLine.empty() ? d.lastName : d.lastNameLine);
  add(std::to_string(d.commPort));
  add(std::to_string(d.callerBaud));
  add(std::to_string(d.portBaud));
  add(d.fossilDriver ? "FOSSIL" : "INTERNAL");
  add(d.hostFlagLine);
  add(d.cleanMode ? "CLEAN MODE ON" : "CLEAN MODE OFF");
  return out;
}

void ReadDropFile() {
  std::vector<std::string> lines;
  if (int e = ReadTextFile(doorPaths.dropFile, lines)) {
    const int reason = errno;
    const std::string path = HostPath(doorPaths.dropFile);
    if (e != kDosFileNotFound && e != kDosPathNotFound) {
      // There but not readable (too many open files, no permission, not a
      // plain file): a sysop must learn which, and the BBS a failure.
      ConsoleLine("Cannot read the drop file " + path + ": " + std::strerror(reason));
      RunError(e, "ReadDropFile (INFO." + doorPaths.nodeText + ")");
    }
    ConsoleLine("The INFO.* file was ** NOT ** found!!!");
    ConsoleLine("(looked for " + path + ")");
    Pause(1500);
    StopProgram(0);
  }
  lines.resize(kDropLines);
  ParseDropLines(lines.data(), kDropLines, dropInfo);
  doorPaths.dropFileRead = true;
}

bool StoreDropFile() { return CreateFileWithBytes(doorPaths.dropFile, FormatDropFile(dropInfo)) == 0; }

void WriteDropFile() {
  if (!StoreDropFile()) {
    ConsoleLine("The INFO.* file was ** NOT ** found!!!");
    Pause(1500);
    StopProgram(0);
  }
}

void StartDoor() {
  if (argCount < 3) {
    ShowUsage();
    StopProgram(0);
  }
  doorPaths.nodeText = argValues[1];
  int32_t node = 0;
  if (!ParseNumber(doorPaths.nodeText, node)) StopProgram(0);
  doorPaths.nodeNumber = static_cast<uint8_t>(node);
  platform->SetLogNode(doorPaths.nodeNumber);
  doorPaths.lordDirectory = CompleteDirectory(argValues[2]);
  doorPaths.playerFile = doorPaths.lordDirectory + "PLAYER.DAT";
  doorPaths.dropFile = doorPaths.lordDirectory + "INFO." + doorPaths.nodeText;

  // No multitasker to detect and no BIOS text mode to set under Linux.
  StartTimer(door.inactivityTimer, kInactivitySeconds);
  localScreen.windowTop = 1;
  localScreen.windowBottom = 24;
  localScreen.ClearWindow();
  InstallExitHandler(DoorExitStep);
  SetLockWaitHook(TestWhileLockBusy);
  localScreen.SetColours(7, 0);

  ReadDropFile();
  // From here to the visit's end the drop file shows this node in the
  // module (lordsim fscheck will not run then).
  HoldNodeMark(HostPath(doorPaths.dropFile));

  // The time is kept in seconds for the rest of the visit; the exit step
  // turns it back into minutes. None (or less) ends the visit at once.
  int32_t minutes = dropInfo.minutesLeft > kMaxMinutes ? kMaxMinutes : dropInfo.minutesLeft;
  if (minutes < 0) minutes = 0;
  dropInfo.minutesLeft = minutes * 60;
  StartTimer(door.timeLimitTimer, dropInfo.minutesLeft);
  StartTimer(door.visitTimer, dropInfo.minutesLeft);

  if (dropInfo.graphicsMode == 1) {
    door.ansiMode = false;
  } else {
    dropInfo.graphicsMode = 3;
    door.ansiMode = true;
  }

  if (dropInfo.commPort == 0) {
    door.localMode = true;
  } else if (dropInfo.commPort > 8) {
    StopProgram(0);
  } else {
    door.localMode = false;
    if (!platform->LineOpen(dropInfo.commPort, dropInfo.fossilDriver)) {
      ConsoleLine("");
      ConsoleLine("Async Structure was NOT initialized properly!");
      StopProgram(0);
    }
    door.lineOpen = true;
    door.lineSettings = platform->LineSettings();
  }
  if (door.localMode) dropInfo.graphicsMode = 3;
  door.localAnsi = dropInfo.graphicsMode == 3;

  SetForeground(7);
  SetBackground(0);
  door.statusShown = true;
  RefreshStatusLine(true);
  // With the status line on the bottom row the game's text keeps to rows
  // 1 to 23 of the local console.
  localScreen.windowBottom = kWindowBottomWithStatus;
  ShowStartupPanel();
  StartTimer(door.inactivityTimer, kInactivitySeconds);
}
