// One 780-byte record of PROPERTY.DAT, as explicit little-endian bytes.
#include <cstring>

#include "common/le.h"
#include "common/shown_text.h"
#include "game/property/property.h"

namespace {
constexpr std::size_t kNameAt = 0;
constexpr std::size_t kCostAt = 256;
constexpr std::size_t kOwnerRealNameAt = 260;
constexpr std::size_t kOwnerAliasAt = 516;
constexpr std::size_t kRentAt = 772;
constexpr std::size_t kStatusAt = 776;
constexpr std::size_t kSquareAt = 778;
constexpr std::size_t kStringRoom = 255;
}  // namespace

void DecodePropertyRecord(const uint8_t* bytes, PropertyRecord& record) {
  std::memcpy(record.raw, bytes, kPropertyRecordSize);
  // Names read as shown: the file may have been written by an older
  // version or another tool, and these reach other callers' screens.
  record.propertyName = ShownText(GetPString(bytes + kNameAt, kStringRoom));
  record.cost = GetI32(bytes + kCostAt);
  record.ownerRealName = ShownText(GetPString(bytes + kOwnerRealNameAt, kStringRoom));
  record.ownerAlias = ShownText(GetPString(bytes + kOwnerAliasAt, kStringRoom));
  record.rent = GetI32(bytes + kRentAt);
  record.status = GetI16(bytes + kStatusAt);
  record.square = GetI16(bytes + kSquareAt);
}

// The bytes behind each string's length stay as they were read (raw), so a
// rewritten record differs from the old one only in the fields changed.
void EncodePropertyRecord(PropertyRecord& record, uint8_t* bytes) {
  PutPString(record.raw + kNameAt, kStringRoom, record.propertyName);
  PutI32(record.raw + kCostAt, record.cost);
  PutPString(record.raw + kOwnerRealNameAt, kStringRoom, record.ownerRealName);
  PutPString(record.raw + kOwnerAliasAt, kStringRoom, record.ownerAlias);
  PutI32(record.raw + kRentAt, record.rent);
  PutI16(record.raw + kStatusAt, record.status);
  PutI16(record.raw + kSquareAt, record.square);
  std::memcpy(bytes, record.raw, kPropertyRecordSize);
}
