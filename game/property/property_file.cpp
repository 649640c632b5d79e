// PROPERTY.DAT: the lookup by square and the purchase's rewrite of one record.
#include <string>

#include "door/terminal.h"
#include "game/property/property.h"
#include "game/records/unseen_writes.h"
#include "platform/dosfile.h"
#include "platform/program.h"

PropertyRecord currentProperty;
int64_t currentPropertyIndex = -1;

namespace {
constexpr const char* kPropertyFile = "PROPERTY.DAT";

// A missing or refused PROPERTY.DAT ends the visit; the exit path still saves.
void OpenPropertyFile(RecordFile& file, FileAccess access) {
  if (file.Open(kPropertyFile, access, kPropertyRecordSize) != 0) {
    ConsoleHalting("PROPERTY.DAT not found!");
    StopProgram(0);
  }
}
}  // namespace

bool FindProperty(int square) {
  RecordFile file;
  OpenPropertyFile(file, FileAccess::ReadOnly);
  uint8_t bytes[kPropertyRecordSize];
  // Read into a scratch record: when nothing matches, no other property's
  // record may stand in for the square.
  PropertyRecord scratch;
  uint32_t count = 0;
  while (!file.AtEnd()) {
    if (int e = file.Read(bytes)) RunError(e, "FindProperty (PROPERTY.DAT)");
    DecodePropertyRecord(bytes, scratch);
    ++count;
    if (scratch.square == square) {
      currentProperty = scratch;
      currentPropertyIndex = count - 1;
      return true;
    }
  }
  currentProperty = PropertyRecord{};
  currentPropertyIndex = -1;
  ConsoleLine("PROPERTY.DAT has no record for square " + std::to_string(square));
  return false;
}

// The record is read again under a write lock on its 780 bytes right before
// the write, so that of two nodes buying at once only one becomes the owner.
// The weekly maintenance holds a lock on the whole file during its pass; this
// lock waits for it.
bool SaveProperty(void (*pay)()) {
  if (currentPropertyIndex < 0) return false;
  const auto index = static_cast<uint32_t>(currentPropertyIndex);
  RecordFile file;
  OpenPropertyFile(file, FileAccess::ReadWrite);
  if (int e = file.LockRecords(index, 1, true)) RunError(e, "SaveProperty (PROPERTY.DAT lock)");
  uint8_t bytes[kPropertyRecordSize];
  if (int e = file.Seek(index)) RunError(e, "SaveProperty (PROPERTY.DAT)");
  if (int e = file.Read(bytes)) RunError(e, "SaveProperty (PROPERTY.DAT)");
  PropertyRecord onDisk;
  DecodePropertyRecord(bytes, onDisk);
  // A record no node writes, or one whose square has changed since the card
  // was read (the module never moves a property): written over, it would
  // sell what the file system has not shown this node.
  if ((onDisk.status != kPropertyForSale && onDisk.status != kPropertyOwned) || onDisk.square != currentProperty.square) {
    file.Unlock(index, 1);
    file.Close();
    StopOnUnseenWrites("PROPERTY.DAT record " + std::to_string(index) + ", read under the lock, holds square " +
                           std::to_string(onDisk.square) + " with status " + std::to_string(onDisk.status) +
                           " where square " + std::to_string(currentProperty.square) + " was read before",
                       kPropertyFile);
  }
  if (onDisk.status != kPropertyForSale) {
    file.Unlock(index, 1);
    currentProperty = onDisk;
    return false;
  }
  if (pay) pay();
  EncodePropertyRecord(currentProperty, bytes);
  if (int e = file.Seek(index)) RunError(e, "SaveProperty (PROPERTY.DAT)");
  if (int e = file.Write(bytes)) RunError(e, "SaveProperty (PROPERTY.DAT)");
  file.Unlock(index, 1);
  return true;
}
