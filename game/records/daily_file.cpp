#include "game/records/daily_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "door/dropfile.h"
#include "door/terminal.h"
#include "game/flow/drawings.h"
#include "game/flow/game_state.h"
#include "game/records/daily_record.h"
#include "platform/dosfile.h"
#include "platform/program.h"

namespace {
constexpr const char* kDailyFile = "DCR.DAT";

constexpr int16_t kStartPosition = 18;
constexpr int32_t kStartMoney = 10000;
constexpr int16_t kStartPropertyStatus = 5;

// The file the searches run over; opened and closed within each operation.
RecordFile searchFile;

std::string SearchKey() { return dropInfo.firstName + " " + dropInfo.lastName; }

bool Missing(int dosError) { return dosError == kDosFileNotFound || dosError == kDosPathNotFound; }

void WriteRecordAt(RecordFile& file, uint32_t index, const char* where) {
  uint8_t bytes[kDailyRecordSize];
  EncodeDailyRecord(game.daily, bytes);
  if (int e = file.Seek(index)) RunError(e, where);
  if (int e = file.Write(bytes)) RunError(e, where);
}

// A new caller's record, from clean bytes: nothing of the record the search
// read last is carried into it.
void SetStartingValues() {
  game.daily = DailyRecord{};
  game.daily.realName = SearchKey();
  game.daily.alias = dropInfo.alias;
  game.daily.visitDay = static_cast<int16_t>(game.today);
  game.daily.position = kStartPosition;
  game.daily.moneyOnHand = kStartMoney;
  game.daily.gameBank = 0;
  game.daily.propertyStatus = kStartPropertyStatus;
}

// Puts the caller's record into a file that other nodes may be adding to at
// the same moment. Counting the records and writing behind them happen under
// a lock on the whole file, so two new callers never get one record number;
// a record for this caller that another node added since the search is taken
// instead of writing a second one.
void PlaceNewRecord(RecordFile& file) {
  constexpr const char* kWhere = "AppendDailyRecord (DCR.DAT)";
  if (int e = file.LockRecords(0, 0, true)) RunError(e, kWhere);
  uint32_t count = file.RecordCount();
  uint32_t index = static_cast<uint16_t>(game.scanCount) < count ? static_cast<uint16_t>(game.scanCount) : count;
  std::string key = SearchKey();
  bool found = false;
  uint8_t bytes[kDailyRecordSize];
  if (int e = file.Seek(index)) RunError(e, kWhere);
  for (; index < count; ++index) {
    if (int e = file.Read(bytes)) RunError(e, kWhere);
    DailyRecord other;
    DecodeDailyRecord(bytes, other);
    if (other.realName == key) {
      game.daily = other;
      game.daily.visitDay = static_cast<int16_t>(game.today);
      found = true;
      break;
    }
  }
  if (!found) {
    SetStartingValues();
    index = count;
  }
  WriteRecordAt(file, index, kWhere);
  file.Unlock(0, 0);
  file.Close();
  game.dailyIndex = static_cast<int16_t>(index);
  game.scanCount = static_cast<int16_t>(found ? index + 1 : count);
  game.dailyHeld = true;
}
}  // namespace

void ScanDailyFile() {
  const std::string key = SearchKey();
  uint8_t bytes[kDailyRecordSize];
  bool readAny = false;
  game.scanFound = false;
  while (!game.scanFound && !searchFile.AtEnd()) {
    if (int e = searchFile.Read(bytes)) {
      // `daily` may hold another caller's record by now: never written back.
      game.dailyHeld = false;
      if (readAny) DecodeDailyRecord(bytes, game.daily);
      RunError(e, "ScanDailyFile (DCR.DAT)");
    }
    readAny = true;
    // realName is the record's first field: compared in place, so that only
    // the record the scan ends on is decoded.
    if (bytes[0] == key.size() && std::memcmp(bytes + 1, key.data(), key.size()) == 0) game.scanFound = true;
    ++game.scanCount;
  }
  // Like a scan that read every record into `daily`: it holds the last one read.
  if (readAny) DecodeDailyRecord(bytes, game.daily);
}

void CheckVisitDay() {
  game.dailyIndex = 0;
  if (int e = searchFile.Open(kDailyFile, FileAccess::ReadOnly, kDailyRecordSize)) {
    if (!Missing(e)) RunError(e, "CheckVisitDay (DCR.DAT)");
    ConsoleLine("DCR.DAT file does not exist in this directory");
    return;
  }
  ConsoleLine("I am checking user record against the date");
  ScanDailyFile();
  searchFile.Close();
  if (!game.scanFound || game.daily.visitDay != static_cast<int16_t>(game.today)) return;

  // Refused: the record found is the caller's, and the exit path writes it
  // back as it is.
  game.dailyIndex = static_cast<int16_t>(game.scanCount - 1);
  game.dailyHeld = true;
  ClearScreen();
  WriteCodesLine("`2You feel to tired to make the journey through the forest");
  WriteCodesLine("today. Best you rest up and try again tomorrow `%" + dropInfo.alias + " `2!!!!");
  WriteCodesLine(" ");
  WriteCodes("`0$$$ `!Press `%any Key `0$$$");
  WaitKey();
  StopProgram(0);
}

void RegisterVisit() {
  game.scanCount = 0;
  game.dailyIndex = 0;
  game.dailyHeld = false;
  ConsoleLine("I am checking for users record in  DCR.DAT file");
  game.daily.visitDay = static_cast<int16_t>(game.today);
  game.daily.alias = dropInfo.alias;
  game.daily.realName = SearchKey();
  if (int e = searchFile.Open(kDailyFile, FileAccess::ReadOnly, kDailyRecordSize)) {
    if (!Missing(e)) RunError(e, "RegisterVisit (DCR.DAT)");
    CreateDailyFile();
    return;
  }
  ConsoleLine("adding you to our records");
  ScanDailyFile();
  searchFile.Close();
  if (game.scanFound)
    OverwriteDailyRecord();
  else
    AppendDailyRecord();
}

void CreateDailyFile() {
  ConsoleLine("I am creating DCR.DAT");
  Pause(1000);
  // The file was missing a moment ago; if another node has created it since,
  // emptying it would lose that node's caller, so an existing file is opened
  // as it is and the record goes in under the lock like any new one.
  std::string path = HostPath(kDailyFile);
  int fd = -1;
  if (int e = FileFault("create", path)) errno = e;
  else fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) RunError(errno == ENOENT ? kDosPathNotFound : kDosAccessDenied, "CreateDailyFile (DCR.DAT)");
  RecordFile file;
  file.fd = fd;
  file.recordSize = kDailyRecordSize;
  file.name = path;
  game.scanCount = 0;
  PlaceNewRecord(file);
}

void OverwriteDailyRecord() {
  ConsoleLine(" Im writing over an old file");
  RecordFile file;
  if (int e = file.Open(kDailyFile, FileAccess::WriteOnly, kDailyRecordSize))
    RunError(e, "OverwriteDailyRecord (DCR.DAT)");
  game.daily.visitDay = static_cast<int16_t>(game.today);
  WriteRecordAt(file, static_cast<uint32_t>(game.scanCount - 1), "OverwriteDailyRecord (DCR.DAT)");
  file.Close();
  game.dailyIndex = static_cast<int16_t>(game.scanCount - 1);
  game.dailyHeld = true;
}

void AppendDailyRecord() {
  ConsoleLine("im writing a new entry");
  RecordFile file;
  // Read as well as write: the records added since the search are checked
  // under the lock.
  if (int e = file.Open(kDailyFile, FileAccess::ReadWrite, kDailyRecordSize))
    RunError(e, "AppendDailyRecord (DCR.DAT)");
  PlaceNewRecord(file);
}

void ReloadDailyRecord() {
  if (int e = searchFile.Open(kDailyFile, FileAccess::ReadOnly, kDailyRecordSize)) {
    if (!Missing(e)) RunError(e, "ReloadDailyRecord (DCR.DAT)");
    ConsoleHalting("DCR.DAT not found!");
    StopProgram(0);
  }
  DailyRecord held = game.daily;
  int16_t before = game.scanCount;
  ScanDailyFile();
  searchFile.Close();
  if (!game.scanFound) {
    // The file was replaced during the visit: what was read belongs to
    // someone else and must never be written back, nor shown as the
    // caller's money.
    game.dailyHeld = false;
    game.daily = held;
    ConsoleLine("DCR.DAT no longer holds your record!");
    StopProgram(0);
  }
  // A replaced file may hold the caller at another number; the write-back
  // goes where the record now is.
  game.dailyIndex = static_cast<int16_t>(game.scanCount - before - 1);
  game.dailyHeld = true;
  DrawToken();
}

void StoreDailyRecord() {
  if (!game.dailyHeld) return;
  RecordFile file;
  if (int e = file.Open(kDailyFile, FileAccess::WriteOnly, kDailyRecordSize)) {
    if (!Missing(e)) RunError(e, "StoreDailyRecord (DCR.DAT)");
    ConsoleHalting("DCR.DAT not found!");
    StopProgram(0);
  }
  WriteRecordAt(file, static_cast<uint16_t>(game.dailyIndex), "StoreDailyRecord (DCR.DAT)");
  file.Close();
}
