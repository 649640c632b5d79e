#include "door/host_player.h"

#include "common/le.h"
#include "door/dropfile.h"
#include "door/terminal.h"
#include "platform/dosfile.h"
#include "platform/program.h"

HostPlayerRecord hostPlayer;
bool hostRecordLoaded = false;

std::string HostPlayerRecord::userName() const { return GetPString(raw + HostField::userName, HostField::userNameRoom); }
int16_t HostPlayerRecord::hitPoints() const { return GetI16(raw + HostField::hitPoints); }
void HostPlayerRecord::setHitPoints(int16_t v) { PutI16(raw + HostField::hitPoints, v); }
int16_t HostPlayerRecord::forestFights() const { return GetI16(raw + HostField::forestFights); }
void HostPlayerRecord::setForestFights(int16_t v) { PutI16(raw + HostField::forestFights, v); }
int32_t HostPlayerRecord::gold() const { return GetI32(raw + HostField::gold); }
void HostPlayerRecord::setGold(int32_t v) { PutI32(raw + HostField::gold, v); }
int32_t HostPlayerRecord::bank() const { return GetI32(raw + HostField::bank); }
void HostPlayerRecord::setBank(int32_t v) { PutI32(raw + HostField::bank, v); }
int16_t HostPlayerRecord::charm() const { return GetI16(raw + HostField::charm); }
void HostPlayerRecord::setCharm(int16_t v) { PutI16(raw + HostField::charm, v); }
int16_t HostPlayerRecord::level() const { return GetI16(raw + HostField::level); }
int32_t HostPlayerRecord::experience() const { return GetI32(raw + HostField::experience); }
void HostPlayerRecord::setExperience(int32_t v) { PutI32(raw + HostField::experience, v); }
int16_t HostPlayerRecord::horse() const { return GetI16(raw + HostField::horse); }
void HostPlayerRecord::setHorse(int16_t v) { PutI16(raw + HostField::horse, v); }
int16_t HostPlayerRecord::weirdEvent() const { return GetI16(raw + HostField::weirdEvent); }
void HostPlayerRecord::setWeirdEvent(int16_t v) { PutI16(raw + HostField::weirdEvent, v); }
void HostPlayerRecord::clearExitFlags() {
  raw[HostField::exitFlagA] = 0;
  raw[HostField::exitFlagB] = 0;
}

namespace {
std::string Where(const char* operation) {
  const std::string number = dropInfo.recordNumberFits ? std::to_string(dropInfo.recordNumber) : dropInfo.recordLine;
  return std::string(operation) + " (PLAYER.DAT record " + number + ")";
}
}  // namespace

void LoadHostPlayer() {
  // A number that no record can have is met like one beyond the file's end,
  // before any record is read as the caller's.
  if (!dropInfo.recordNumberFits) RunError(kDosDiskRead, Where("LoadHostPlayer"));
  RecordFile f;
  int rc = f.Open(doorPaths.playerFile, FileAccess::ReadWrite, kHostRecordSize);
  if (rc == 0) rc = f.Seek(dropInfo.recordNumber);
  if (rc == 0) rc = f.Read(hostPlayer.raw);
  f.Close();
  if (rc != 0) RunError(rc, Where("LoadHostPlayer"));
  hostRecordLoaded = true;
}

namespace {
// Set once a write has found the caller's record gone from PLAYER.DAT: the
// number now belongs to someone else (or to no one) and is never read or
// written as the caller's again.
bool hostRecordLost = false;

// A failed write ends the program with the run time's report, unless
// `failure` takes its DOS error instead.
bool PutHostPlayer(bool durable, int* failure = nullptr) {
  if (!dropInfo.recordNumberFits) return false;
  RecordFile f;
  int rc = f.Open(doorPaths.playerFile, FileAccess::ReadWrite, kHostRecordSize);
  // LORD may have been reset during the visit: the record is written back
  // only over the caller's own, and never beyond the file's end (which
  // would bring the old player back behind records of zeros).
  bool ours = false;
  if (rc == 0 && dropInfo.recordNumber < f.RecordCount()) {
    HostPlayerRecord now;
    rc = f.Seek(dropInfo.recordNumber);
    if (rc == 0) rc = f.Read(now.raw);
    ours = rc == 0 && now.userName() == hostPlayer.userName();
  }
  if (rc == 0 && ours) {
    rc = f.Seek(dropInfo.recordNumber);
    if (rc == 0) rc = f.Write(hostPlayer.raw);
    if (rc == 0 && durable) rc = f.Sync();
  }
  f.Close();
  if (rc != 0) {
    // Not tried again by the next exit handler: its error report would end
    // the program before the drop file is written and the line given back.
    hostRecordLoaded = false;
    if (failure == nullptr) HostPlayerSaveFailed(rc);
    *failure = rc;
    return false;
  }
  if (!ours) {
    hostRecordLoaded = false;  // the exit step does not try again
    hostRecordLost = true;
    ConsoleLine("PLAYER.DAT no longer holds your record! It was not saved.");
  }
  return ours;
}
}  // namespace

bool SaveHostPlayer() { return PutHostPlayer(false); }

bool SaveHostPlayerThrough() { return PutHostPlayer(true); }

int SaveHostPlayerKeepingError() {
  int failure = 0;
  PutHostPlayer(false, &failure);
  return failure;
}

void HostPlayerSaveFailed(int dosError) { RunError(dosError, Where("SaveHostPlayer")); }

void SaveHostPlayerOnCutShort() {
  if (hostRecordLost) return;
  if (!hostRecordLoaded) LoadHostPlayer();
  hostPlayer.clearExitFlags();
  SaveHostPlayer();
}
