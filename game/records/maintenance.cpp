#include "game/records/maintenance.h"

#include <string>
#include <vector>

#include "common/le.h"
#include "door/terminal.h"
#include "game/flow/game_state.h"
#include "game/property/property.h"
#include "platform/dosfile.h"
#include "platform/program.h"

namespace {
constexpr const char* kPropertyFile = "PROPERTY.DAT";
constexpr std::size_t kDateRecordSize = 3;
constexpr uint8_t kCountedDays = 7;

void DecodeMaintenanceDate(const uint8_t* bytes, MaintenanceDate& date) {
  date.lastDay = GetI16(bytes);
  date.dayCount = bytes[2];
}

void EncodeMaintenanceDate(const MaintenanceDate& date, uint8_t* bytes) {
  PutI16(bytes, date.lastDay);
  bytes[2] = date.dayCount;
}

void WriteDate(RecordFile& file, const MaintenanceDate& date, const char* where) {
  uint8_t bytes[kDateRecordSize];
  EncodeMaintenanceDate(date, bytes);
  if (int e = file.Seek(0)) RunError(e, where);
  if (int e = file.Write(bytes)) RunError(e, where);
  file.Close();
}

// Rewrites the one record of an existing DCRDATE.DAT in place.
void StoreDate(const MaintenanceDate& date, const char* where) {
  RecordFile file;
  if (int e = file.Open(kDateFile, FileAccess::WriteOnly, kDateRecordSize)) RunError(e, where);
  WriteDate(file, date, where);
}

// True when DCRDATE.DAT, read again now, no longer asks for the pass.
// A file that cannot be read leaves the decision taken as it was.
bool WeekAlreadyReset() {
  RecordFile file;
  uint8_t bytes[kDateRecordSize];
  if (file.Open(kDateFile, FileAccess::ReadOnly, kDateRecordSize) != 0 || file.Read(bytes) != 0) return false;
  MaintenanceDate date;
  DecodeMaintenanceDate(bytes, date);
  return date.dayCount <= kCountedDays;
}

void ShowProperty(uint32_t number, const PropertyRecord& record) {
  MoveCursor(1, 2);
  WriteCodes("Record number: " + std::to_string(number));
  ClearToEol();
  MoveCursor(1, 3);
  WriteCodes("Property Name: " + record.propertyName);
  ClearToEol();
  MoveCursor(1, 4);
  WriteCodes("Owners Real Name: " + record.ownerRealName);
  ClearToEol();
  MoveCursor(1, 5);
  WriteCodes("Owners Alias: " + record.ownerAlias);
  ClearToEol();
}

// The record as the weekly pass leaves it: for sale, owned by no one.
PropertyRecord Freed(PropertyRecord record) {
  record.ownerRealName = "No-one";
  record.ownerAlias = "No-one";
  record.status = kPropertyForSale;
  return record;
}
}  // namespace

void WeeklyCheck() {
  MaintenanceDate date;
  RecordFile file;
  if (file.Open(kDateFile, FileAccess::ReadOnly, kDateRecordSize) != 0) {
    // Missing or unreadable: the week starts again at 1, properties untouched.
    date.lastDay = static_cast<int16_t>(game.today);
    date.dayCount = 1;
    // Written beside it and renamed into place: a node starting meanwhile
    // finds no file (and makes its own) or the whole record, never an empty
    // file that would stop it with a read error, and a failed write leaves
    // no file behind.
    uint8_t fresh[kDateRecordSize];
    EncodeMaintenanceDate(date, fresh);
    if (int e = CreateFileWithBytes(kDateFile, std::string(reinterpret_cast<const char*>(fresh), kDateRecordSize)))
      RunError(e, "WeeklyCheck (DCRDATE.DAT)");
    return;
  }
  uint8_t bytes[kDateRecordSize];
  if (int e = file.Read(bytes)) RunError(e, "WeeklyCheck (DCRDATE.DAT)");
  file.Close();
  DecodeMaintenanceDate(bytes, date);

  if (date.dayCount <= kCountedDays) {
    if (date.lastDay == static_cast<int16_t>(game.today)) return;
    ++date.dayCount;
    date.lastDay = static_cast<int16_t>(game.today);
    StoreDate(date, "WeeklyCheck (DCRDATE.DAT)");
    ConsoleLine("DCRDATE.DAT has been updated");
    return;
  }
  PropertyMaintenance();
}

void PropertyMaintenance() {
  ClearScreen();
  WriteCodesLine("`%Please wait doing Property maintenance....");
  Pause(2000);
  WriteCodesLine("`0cutting lawn.....");
  Pause(2000);
  WriteCodesLine("`6Painting the deck........");
  Pause(2000);
  SetColors(15, 0);

  constexpr const char* kWhere = "PropertyMaintenance (PROPERTY.DAT)";
  RecordFile file;
  if (int e = file.Open(kPropertyFile, FileAccess::ReadWrite, kPropertyRecordSize)) RunError(e, kWhere);
  // A purchase locks its record before reading it again, so holding the
  // whole file for the pass makes it wait and then find the property for
  // sale, instead of its owner being written over or surviving the reset.
  if (int e = file.LockRecords(0, 0, true)) RunError(e, kWhere);
  // Nodes started together all read the count of 8; the first to get the
  // lock frees the properties and sets the count back to 1 before letting
  // go. A later one finding the count reset does not free them again: that
  // would take away what callers bought since the week began.
  //
  // Each record is shown as it was and as freed once the pass is done and
  // the lock let go: where the pass shows more than the line's buffer holds,
  // a caller who stops reading would otherwise keep every other node's
  // purchase waiting until the keyboard timeout, and leave the pass half
  // done when it came.
  std::vector<PropertyRecord> was;
  if (!WeekAlreadyReset()) {
    uint8_t bytes[kPropertyRecordSize];
    for (uint32_t n = 0; !file.AtEnd(); ++n) {
      if (int e = file.Read(bytes)) RunError(e, kWhere);
      PropertyRecord record;
      DecodePropertyRecord(bytes, record);
      was.push_back(record);
      PropertyRecord freed = Freed(record);
      EncodePropertyRecord(freed, bytes);
      if (int e = file.Seek(n)) RunError(e, kWhere);
      if (int e = file.Write(bytes)) RunError(e, kWhere);
    }
    MaintenanceDate date;
    date.dayCount = 1;
    date.lastDay = static_cast<int16_t>(game.today);
    StoreDate(date, "PropertyMaintenance (DCRDATE.DAT)");
  }
  file.Unlock(0, 0);
  file.Close();
  for (uint32_t n = 0; n < was.size(); ++n) {
    ShowProperty(n, was[n]);
    ShowProperty(n, Freed(was[n]));
  }

  WriteCodesLine(" ");
  WriteCodesLine("Finished doing maintenance......");
  WriteCodesLine("`#Woa........");
  Pause(1000);
}
