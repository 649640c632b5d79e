// The record readers over any file contents and any file size: DCR.DAT,
// PROPERTY.DAT, COMMCHEST.DAT, LENEMY.DAT and PLAYER.DAT, each read through
// the file layer (an incomplete tail is ignored) and decoded. A record
// written back from what was read must be the bytes read (DCR.DAT,
// PROPERTY.DAT, PLAYER.DAT), but for the control bytes of its names, which
// are stored as shown ("."); a decoded record stays within its room.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "common/shown_text.h"
#include "door/dropfile.h"
#include "door/host_player.h"
#include "fuzz/fuzz_support.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "game/squares/squares.h"
#include "platform/dosfile.h"

namespace {
std::string Bytes(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The record as it is written back: the names' characters (a length byte at
// each of `at`, room 255, so never cut) as shown, every other byte as read.
std::string AsStored(const uint8_t* rec, std::size_t size, std::initializer_list<std::size_t> at) {
  std::string bytes = Bytes(rec, size);
  for (std::size_t field : at) {
    const std::size_t length = rec[field];
    for (std::size_t i = 1; i <= length; ++i) bytes[field + i] = ShownByte(bytes[field + i]);
  }
  return bytes;
}

void Daily(const uint8_t* rec) {
  DailyRecord r;
  DecodeDailyRecord(rec, r);
  if (r.realName.size() > 255 || r.alias.size() > 255) Finding("DCR.DAT name over 255");
  uint8_t out[kDailyRecordSize];
  EncodeDailyRecord(r, out);
  if (Bytes(out, kDailyRecordSize) != AsStored(rec, kDailyRecordSize, {0, 256}))
    Finding("DCR.DAT record not written back as read");
}

void Property(const uint8_t* rec) {
  PropertyRecord r;
  DecodePropertyRecord(rec, r);
  if (r.propertyName.size() > 255 || r.ownerRealName.size() > 255 || r.ownerAlias.size() > 255)
    Finding("PROPERTY.DAT text over 255");
  uint8_t out[kPropertyRecordSize];
  EncodePropertyRecord(r, out);
  if (Bytes(out, kPropertyRecordSize) != AsStored(rec, kPropertyRecordSize, {0, 260, 516}))
    Finding("PROPERTY.DAT record not written back as read");
}

void Chest(const uint8_t* rec) {
  ChestCard c;
  DecodeChestCard(rec, c);
  for (const std::string* s : {&c.cardLine1, &c.cardLine2, &c.cardLine3})
    if (s->size() > kChestLineRoom) Finding("COMMCHEST.DAT line over 36");
  uint8_t out[kChestCardSize];
  std::memcpy(out, rec, kChestCardSize);
  EncodeChestCard(c, out);
  ChestCard again;
  DecodeChestCard(out, again);
  if (again.cardLine1 != c.cardLine1 || again.cardLine2 != c.cardLine2 || again.cardLine3 != c.cardLine3 ||
      again.cardNumber != c.cardNumber)
    Finding("COMMCHEST.DAT card changes when written and read again");
}

void Monster(const uint8_t* rec) {
  MonsterRecord m;
  DecodeMonsterRecord(rec, m);
  if (m.monsterName.size() > kMonsterNameRoom || m.weaponName.size() > kWeaponNameRoom)
    Finding("LENEMY.DAT name over its room");
  uint8_t out[kMonsterRecordSize];
  std::memcpy(out, rec, kMonsterRecordSize);
  EncodeMonsterRecord(m, out);
  if (Bytes(out + 138, kMonsterRecordSize - 138) != Bytes(rec + 138, kMonsterRecordSize - 138))
    Finding("LENEMY.DAT bytes the module does not use were changed");
  MonsterRecord again;
  DecodeMonsterRecord(out, again);
  if (again.monsterName != m.monsterName || again.weaponName != m.weaponName || again.monsterGold != m.monsterGold ||
      again.monsterExperience != m.monsterExperience || again.monsterHitPoints != m.monsterHitPoints)
    Finding("LENEMY.DAT record changes when written and read again");
}

void Player(const uint8_t* rec) {
  HostPlayerRecord p;
  std::memcpy(p.raw, rec, kHostRecordSize);
  if (p.userName().size() > HostField::userNameRoom) Finding("PLAYER.DAT user name over 50");
  // Each setter writes its own field and nothing else.
  HostPlayerRecord q = p;
  q.setHitPoints(static_cast<int16_t>(p.hitPoints() - 1));
  q.setForestFights(static_cast<int16_t>(p.forestFights() + 3));
  q.setGold(static_cast<int32_t>(static_cast<uint32_t>(p.gold()) + 1));
  q.setBank(static_cast<int32_t>(static_cast<uint32_t>(p.bank()) - 1));
  q.setCharm(static_cast<int16_t>(p.charm() + 5));
  q.setExperience(static_cast<int32_t>(static_cast<uint32_t>(p.experience()) - 7));
  q.setHorse(1);
  q.setWeirdEvent(5);
  q.clearExitFlags();
  if (q.level() != p.level() || q.userName() != p.userName()) Finding("PLAYER.DAT level or name moved");
  for (std::size_t i = 0; i < kHostRecordSize; ++i) {
    bool field = (i >= HostField::hitPoints && i < HostField::hitPoints + 2) ||
                 (i >= HostField::forestFights && i < HostField::forestFights + 2) ||
                 (i >= HostField::gold && i < HostField::bank + 4) || (i >= HostField::charm && i < HostField::charm + 2) ||
                 i == HostField::exitFlagA || i == HostField::exitFlagB ||
                 (i >= HostField::experience && i < HostField::experience + 4) ||
                 (i >= HostField::horse && i < HostField::horse + 2) ||
                 (i >= HostField::weirdEvent && i < HostField::weirdEvent + 2);
    if (!field && q.raw[i] != p.raw[i]) Finding("a PLAYER.DAT setter wrote byte " + std::to_string(i));
  }
}

struct Kind {
  const char* file;
  std::size_t size;
  void (*check)(const uint8_t*);
};
constexpr Kind kKinds[] = {{"DCR.DAT", kDailyRecordSize, Daily},
                           {"PROPERTY.DAT", kPropertyRecordSize, Property},
                           {"COMMCHEST.DAT", kChestCardSize, Chest},
                           {"LENEMY.DAT", kMonsterRecordSize, Monster},
                           {"PLAYER.DAT", kHostRecordSize, Player}};
}  // namespace

// Input: the file kind, a parameter (a square, or a record number), then
// the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  UseInProcessPlatform();
  ScratchDir();
  const Kind& kind = kKinds[data[0] % 5];
  const uint8_t param = data[1];
  WriteBytes(kind.file, data + 2, size - 2);

  RecordFile file;
  if (file.Open(kind.file, FileAccess::ReadOnly, kind.size) != 0) Finding(std::string("cannot open ") + kind.file);
  const uint32_t count = file.RecordCount();
  if (count != (size - 2) / kind.size) Finding("record count of a file with a tail");
  std::string rec(kind.size, '\0');
  uint32_t read = 0;
  while (!file.AtEnd()) {
    if (file.Read(reinterpret_cast<uint8_t*>(rec.data())) != 0) Finding("a whole record does not read");
    kind.check(reinterpret_cast<const uint8_t*>(rec.data()));
    ++read;
  }
  if (read != count) Finding("records read differ from the count");
  // The incomplete tail does not read as a record.
  if (file.Seek(count) != 0 || file.Read(reinterpret_cast<uint8_t*>(rec.data())) == 0)
    Finding("a record past the end reads");
  file.Close();

  // The module's own lookups over the same file.
  if (data[0] % 5 == 1) {
    int square = param % 20;
    bool found = FindProperty(square);
    if (found && (currentProperty.square != square || currentPropertyIndex < 0 ||
                  static_cast<uint32_t>(currentPropertyIndex) >= count))
      Finding("FindProperty found another square's record");
    if (!found && currentPropertyIndex != -1) Finding("FindProperty left a record when none matched");
  }
  if (data[0] % 5 == 4) {
    currentProperty = PropertyRecord{};
    if (count > 0) {
      HostPlayerRecord someone;
      std::memcpy(someone.raw, data + 2 + (param % count) * kHostRecordSize, kHostRecordSize);
      // As the game holds it, decoded from PROPERTY.DAT: in its shown form.
      currentProperty.ownerRealName = ShownText(someone.userName());
    } else {
      currentProperty.ownerRealName = "No-one";
    }
    int64_t owner = FindOwnerRecord();
    if (owner >= static_cast<int64_t>(count)) Finding("owner record beyond the file");
    if (owner >= 0) {
      HostPlayerRecord o;
      std::memcpy(o.raw, data + 2 + static_cast<std::size_t>(owner) * kHostRecordSize, kHostRecordSize);
      // A stored name matches in its shown form (a control byte as ".").
      if (ShownText(o.userName()) != currentProperty.ownerRealName) Finding("FindOwnerRecord names another player");
      for (int64_t i = 0; i < owner; ++i) {
        HostPlayerRecord before;
        std::memcpy(before.raw, data + 2 + static_cast<std::size_t>(i) * kHostRecordSize, kHostRecordSize);
        if (ShownText(before.userName()) == currentProperty.ownerRealName)
          Finding("FindOwnerRecord passed over the first match");
      }
    } else if (count > 0) {
      Finding("FindOwnerRecord misses a player who is in the file");
    }
    // The caller's own record, when it is in the file.
    dropInfo.recordNumber = param;
    doorPaths.playerFile = "PLAYER.DAT";
    if (param < count) {
      LoadHostPlayer();
      if (std::memcmp(hostPlayer.raw, data + 2 + param * kHostRecordSize, kHostRecordSize) != 0)
        Finding("LoadHostPlayer read other bytes");
    }
  }
  return 0;
}
