#include "game/records/daily_record.h"

#include <cstring>

#include "common/le.h"
#include "common/shown_text.h"

namespace {
constexpr std::size_t kNameRoom = kDailyNameRoom;
constexpr std::size_t kRealNameAt = 0;
constexpr std::size_t kAliasAt = 256;
constexpr std::size_t kVisitDayAt = 512;
constexpr std::size_t kPositionAt = 514;
constexpr std::size_t kMoneyOnHandAt = 516;
constexpr std::size_t kReservedAt = 520;
constexpr std::size_t kGameBankAt = 522;
constexpr std::size_t kPropertyStatusAt = 526;
}  // namespace

void DecodeDailyRecord(const uint8_t* bytes, DailyRecord& record) {
  std::memcpy(record.raw, bytes, kDailyRecordSize);
  // Names read as shown (a record of an older version may hold them raw):
  // written back so, they are stored the way new records are.
  record.realName = ShownText(GetPString(bytes + kRealNameAt, kNameRoom));
  record.alias = ShownText(GetPString(bytes + kAliasAt, kNameRoom));
  record.visitDay = GetI16(bytes + kVisitDayAt);
  record.position = GetI16(bytes + kPositionAt);
  record.moneyOnHand = GetI32(bytes + kMoneyOnHandAt);
  record.reserved[0] = bytes[kReservedAt];
  record.reserved[1] = bytes[kReservedAt + 1];
  record.gameBank = GetI32(bytes + kGameBankAt);
  record.propertyStatus = GetI16(bytes + kPropertyStatusAt);
}

void EncodeDailyRecord(DailyRecord& record, uint8_t* bytes) {
  // Only the fields are laid over the bytes as read, so whatever stands
  // behind a string's characters goes back to the file unchanged.
  uint8_t* p = record.raw;
  PutPString(p + kRealNameAt, kNameRoom, record.realName);
  PutPString(p + kAliasAt, kNameRoom, record.alias);
  PutI16(p + kVisitDayAt, record.visitDay);
  PutI16(p + kPositionAt, record.position);
  PutI32(p + kMoneyOnHandAt, record.moneyOnHand);
  p[kReservedAt] = record.reserved[0];
  p[kReservedAt + 1] = record.reserved[1];
  PutI32(p + kGameBankAt, record.gameBank);
  PutI16(p + kPropertyStatusAt, record.propertyStatus);
  std::memcpy(bytes, p, kDailyRecordSize);
}
