#include "game/records/daily_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/shown_text.h"
#include "door/dropfile.h"
#include "door/terminal.h"
#include "game/flow/drawings.h"
#include "game/flow/game_state.h"
#include "game/records/daily_record.h"
#include "game/records/unseen_writes.h"
#include "platform/dosfile.h"
#include "platform/program.h"

namespace {
constexpr const char* kDailyFile = "DCR.DAT";

constexpr int16_t kStartPosition = 18;
constexpr int32_t kStartMoney = 10000;
constexpr int16_t kStartPropertyStatus = 5;

// The file the searches run over; opened and closed within each operation.
RecordFile searchFile;

std::string SearchKey() { return CallerRealName(); }

bool Missing(int dosError) { return dosError == kDosFileNotFound || dosError == kDosPathNotFound; }

// realName is the record's first field: compared in place, so that a scan
// decodes only the record it ends on. The key is the name as shown; a
// record of an older version that holds it raw is the same caller's.
bool HoldsName(const uint8_t* bytes, const std::string& key) { return ShowsAs(bytes + 1, bytes[0], key); }

void WriteRecordAt(RecordFile& file, uint32_t index, const char* where) {
  uint8_t bytes[kDailyRecordSize];
  EncodeDailyRecord(game.daily, bytes);
  if (int e = file.Seek(index)) RunError(e, where);
  if (int e = file.Write(bytes)) RunError(e, where);
}

// The refusal of a second visit on one day. `daily` is not written back:
// the record may be the caller's visit of today on another node, which
// goes on changing it, and nothing of this visit has changed it.
[[noreturn]] void RefuseSecondVisit() {
  game.dailyHeld = false;
  ClearScreen();
  WriteCodesLine("`2You feel to tired to make the journey through the forest");
  WriteCodesLine("today. Best you rest up and try again tomorrow `%" + dropInfo.alias + " `2!!!!");
  WriteCodesLine(" ");
  WriteCodes("`0$$$ `!Press `%any Key `0$$$");
  WaitKey();
  StopProgram(0);
}

bool StampedToday() { return game.daily.visitDay == static_cast<int16_t>(game.today); }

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

// The last square a record can hold: a throw past GO (17 and a six) stands
// in it until the GO card is shown, and a visit cut off in between stores it.
constexpr int kLastStoredSquare = 23;

// A record no node writes: no name (bytes counted before they arrived, as a
// file system that shows one machine's size ahead of its data gives them),
// or a day or square out of range.
bool NoNodeWrote(const uint8_t* bytes) {
  DailyRecord r;
  DecodeDailyRecord(bytes, r);
  return r.realName.empty() || r.visitDay < 1 || r.visitDay > 31 || r.position < 0 || r.position > kLastStoredSquare;
}

// Puts the caller's record into a file that other nodes may be adding to at
// the same moment. Counting the records and writing behind them happen under
// a lock on the whole file, so two new callers never get one record number;
// a record for this caller that another node added since the search is taken
// instead of writing a second one, and when that node has stamped it today
// (the same caller started on two nodes at once), this visit is refused.
void PlaceNewRecord(RecordFile& file) {
  constexpr const char* kWhere = "AppendDailyRecord (DCR.DAT)";
  if (int e = file.LockRecords(0, 0, true)) RunError(e, kWhere);
  // Only the records added since the search are read: the lock is held for
  // them alone, however large the file.
  const uint32_t count = file.RecordCount();
  uint32_t index = game.scanCount < count ? game.scanCount : count;
  const std::string key = SearchKey();
  bool found = false;
  if (int e = file.Seek(index)) RunError(e, kWhere);
  for (; index < count; ++index) {
    const uint8_t* bytes = nullptr;
    if (int e = file.ReadInPlace(bytes)) RunError(e, kWhere);
    if (NoNodeWrote(bytes)) {
      file.Unlock(0, 0);
      file.Close();
      StopOnUnseenWrites("DCR.DAT record " + std::to_string(index) + ", read under the lock, is one no node writes",
                         kDailyFile);
    }
    if (HoldsName(bytes, key)) {
      DecodeDailyRecord(bytes, game.daily);
      found = true;
      break;
    }
  }
  if (found && StampedToday()) {
    file.Unlock(0, 0);
    file.Close();
    RefuseSecondVisit();
  }
  game.daily.visitDay = static_cast<int16_t>(game.today);
  if (!found) {
    SetStartingValues();
    index = count;
  }
  WriteRecordAt(file, index, kWhere);
  file.Unlock(0, 0);
  file.Close();
  game.dailyIndex = index;
  game.scanCount = found ? index + 1 : count;
  game.dailyHeld = true;
}
}  // namespace

std::string CallerRealName() {
  // Cut once to what the record keeps, so that the key compared and the
  // name stored are always the same.
  std::string name = dropInfo.firstName + " " + dropInfo.lastName;
  if (name.size() > kDailyNameRoom) name.resize(kDailyNameRoom);
  return name;
}

void ScanDailyFile() {
  const std::string key = SearchKey();
  const uint8_t* bytes = nullptr;
  game.scanFound = false;
  while (!game.scanFound && !searchFile.AtEnd()) {
    if (int e = searchFile.ReadInPlace(bytes)) {
      // `daily` is no longer known to be the caller's: never written back.
      game.dailyHeld = false;
      RunError(e, "ScanDailyFile (DCR.DAT)");
    }
    if (HoldsName(bytes, key)) game.scanFound = true;
    ++game.scanCount;
  }
  // Like a scan that read every record into `daily`: it holds the last one read.
  if (bytes) DecodeDailyRecord(bytes, game.daily);
}

void CheckVisitDay() {
  game.dailyIndex = 0;
  // Whatever made the open fail, the visit goes on: the registration
  // creates the file or reports why it cannot.
  if (searchFile.Open(kDailyFile, FileAccess::ReadOnly, kDailyRecordSize) != 0) {
    ConsoleLine("DCR.DAT file does not exist in this directory");
    return;
  }
  ConsoleLine("I am checking user record against the date");
  ScanDailyFile();
  searchFile.Close();
  game.daySearched = true;
  if (!game.scanFound || !StampedToday()) return;

  game.dailyIndex = game.scanCount - 1;
  RefuseSecondVisit();
}

// The day test's search stands for the registration's: records never move,
// so searching again would find the same. What other nodes have done since
// (added the caller's record, stamped it today) is read under the lock when
// the record is written.
void RegisterVisit() {
  game.dailyIndex = 0;
  game.dailyHeld = false;
  ConsoleLine("I am checking for users record in  DCR.DAT file");
  if (!game.scanFound) {
    game.daily.visitDay = static_cast<int16_t>(game.today);
    game.daily.alias = dropInfo.alias;
    game.daily.realName = SearchKey();
  }
  if (int e = searchFile.Open(kDailyFile, FileAccess::ReadOnly, kDailyRecordSize)) {
    if (!Missing(e)) RunError(e, "RegisterVisit (DCR.DAT)");
    CreateDailyFile();
    return;
  }
  ConsoleLine("adding you to our records");
  if (!game.daySearched) {
    // The day test found no file to search; it has come since.
    game.scanCount = 0;
    ScanDailyFile();
  }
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
  else fd = OpenContained(path, O_RDWR, CreateMode::IfMissing);
  if (fd < 0) RunError(errno == ENOENT ? kDosPathNotFound : kDosAccessDenied, "CreateDailyFile (DCR.DAT)");
  RecordFile file;
  file.fd = fd;
  file.recordSize = kDailyRecordSize;
  file.name = path;
  game.scanCount = 0;
  PlaceNewRecord(file);
}

// The day test is made once more, with the stamp, under a lock on the
// record: of two nodes of one caller that both passed the day test a
// moment ago, the second finds today's stamp and is refused. The record is
// taken as it now stands, not as the search read it.
void OverwriteDailyRecord() {
  constexpr const char* kWhere = "OverwriteDailyRecord (DCR.DAT)";
  ConsoleLine(" Im writing over an old file");
  RecordFile file;
  // Read as well as write: the record is read again under the lock.
  if (int e = file.Open(kDailyFile, FileAccess::ReadWrite, kDailyRecordSize)) RunError(e, kWhere);
  const uint32_t index = game.scanCount - 1;
  if (int e = file.LockRecords(index, 1, true)) RunError(e, kWhere);
  const uint8_t* bytes = nullptr;
  if (index < file.RecordCount()) {
    if (int e = file.Seek(index)) RunError(e, kWhere);
    if (int e = file.ReadInPlace(bytes)) RunError(e, kWhere);
  }
  if (!bytes || !HoldsName(bytes, SearchKey())) {
    // The file was replaced or cut short since the search: the caller is
    // looked for in all of it, under the lock on the whole file.
    file.Unlock(index, 1);
    game.scanCount = 0;
    PlaceNewRecord(file);
    return;
  }
  DecodeDailyRecord(bytes, game.daily);
  if (StampedToday()) {
    file.Unlock(index, 1);
    file.Close();
    RefuseSecondVisit();
  }
  game.daily.visitDay = static_cast<int16_t>(game.today);
  WriteRecordAt(file, index, kWhere);
  file.Unlock(index, 1);
  file.Close();
  game.dailyIndex = index;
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

// The caller's record is read where the registration put it; only a file
// that no longer holds it there (replaced during the visit) is searched.
void ReloadDailyRecord() {
  if (searchFile.Open(kDailyFile, FileAccess::ReadOnly, kDailyRecordSize) != 0) {
    ConsoleHalting("DCR.DAT not found!");
    StopProgram(0);
  }
  const std::string key = SearchKey();
  const uint8_t* bytes = nullptr;
  // Whether the record this node wrote at its number moments ago is there
  // at all: another caller's record in its place is either a replaced file
  // or a write of this node's that other machines overwrote unseen.
  const bool recordThere = searchFile.Seek(game.dailyIndex) == 0 && !searchFile.AtEnd() &&
                           searchFile.ReadInPlace(bytes) == 0;
  if (recordThere && HoldsName(bytes, key)) {
    DecodeDailyRecord(bytes, game.daily);
    searchFile.Close();
    game.dailyHeld = true;
    DrawToken();
    return;
  }
  DailyRecord held = game.daily;
  searchFile.Seek(0);
  ScanDailyFile();
  const uint32_t at = searchFile.position - 1;
  searchFile.Close();
  if (!game.scanFound) {
    // The file was replaced during the visit: what was read belongs to
    // someone else and must never be written back, nor shown as the
    // caller's money.
    game.dailyHeld = false;
    game.daily = held;
    ConsoleLine("DCR.DAT no longer holds your record!");
    if (recordThere) PointToFileSystemCheck(kDailyFile);
    StopProgram(0);
  }
  // A replaced file may hold the caller at another number; the write-back
  // goes where the record now is.
  game.dailyIndex = at;
  game.dailyHeld = true;
  DrawToken();
}

namespace {
// The one writer of the caller's record at its place, for the end of the
// visit and for the writes right before an effect. `unpaid`, when given, is
// the record as it stood before a debit: should the write fail, `daily` goes
// back to it before the program stops, so that the exit path stores no
// debit for an effect that never happened.
void PutDailyRecord(const char* where, const DailyRecord* unpaid) {
  if (!game.dailyHeld) return;
  RecordFile file;
  // Read as well as write: the record is looked at before it is replaced.
  if (int e = file.Open(kDailyFile, FileAccess::ReadWrite, kDailyRecordSize)) {
    if (unpaid) game.daily = *unpaid;
    if (!Missing(e)) RunError(e, where);
    ConsoleHalting("DCR.DAT not found!");
    StopProgram(0);
  }
  // The file may have been emptied or replaced since the record was read (a
  // reset of the game): it is written only over the caller's own record,
  // never beyond the end, where it would stand behind records of zeros.
  bool ours = false;
  int e = 0;
  const bool recordThere = game.dailyIndex < file.RecordCount();
  if (recordThere) {
    const uint8_t* held = nullptr;
    e = file.Seek(game.dailyIndex);
    if (e == 0) e = file.ReadInPlace(held);
    ours = e == 0 && HoldsName(held, SearchKey());
  }
  if (e == 0 && !ours) {
    file.Close();
    game.dailyHeld = false;  // nor tried again by a later write
    ConsoleLine("DCR.DAT no longer holds your record! It was not saved.");
    if (recordThere) PointToFileSystemCheck(kDailyFile);
    if (!unpaid) return;
    // The debit has nowhere to go: the effect it pays for does not happen.
    game.daily = *unpaid;
    StopProgram(0);
  }
  uint8_t bytes[kDailyRecordSize];
  EncodeDailyRecord(game.daily, bytes);
  if (e == 0) e = file.Seek(game.dailyIndex);
  if (e == 0) e = file.Write(bytes);
  // A debit is on the disk before its effect is written: after a power cut
  // the disk may otherwise hold the effect without it.
  if (e == 0 && unpaid) e = file.Sync();
  if (e != 0) {
    if (unpaid) game.daily = *unpaid;
    RunError(e, where);
  }
  file.Close();
}
}  // namespace

void StoreDailyRecord() { PutDailyRecord("StoreDailyRecord (DCR.DAT)", nullptr); }

void WriteDailyRecordThrough(const DailyRecord& unpaid) { PutDailyRecord("WriteDailyRecordThrough (DCR.DAT)", &unpaid); }
