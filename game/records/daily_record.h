// The caller's record of DCR.DAT: position, the game's money and the day of
// the last visit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kDailyRecordSize = 528;
inline constexpr std::size_t kDailyNameRoom = 255;  // characters a name field keeps

struct DailyRecord {
  std::string realName;  // first name, one blank, last name
  std::string alias;
  int16_t visitDay = 0;
  int16_t position = 0;
  int32_t moneyOnHand = 0;
  uint8_t reserved[2] = {0, 0};
  int32_t gameBank = 0;
  int16_t propertyStatus = 0;
  // The 528 bytes as last read or written: bytes behind a string's length
  // carry no meaning but are written back as they were.
  uint8_t raw[kDailyRecordSize] = {};
};

void DecodeDailyRecord(const uint8_t* bytes, DailyRecord& record);
void EncodeDailyRecord(DailyRecord& record, uint8_t* bytes);  // also refreshes record.raw
