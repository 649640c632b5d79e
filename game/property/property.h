// The twelve properties, their ownership file, buying, rent and rent letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kPropertyRecordSize = 780;

struct PropertyRecord {
  std::string propertyName;
  int32_t cost = 0;
  std::string ownerRealName;
  std::string ownerAlias;
  int32_t rent = 0;
  int16_t status = 0;  // 1 owned, 5 for sale
  int16_t square = 0;
  uint8_t raw[kPropertyRecordSize] = {};  // bytes as read, kept behind the strings
};

void DecodePropertyRecord(const uint8_t* bytes, PropertyRecord& record);
void EncodePropertyRecord(PropertyRecord& record, uint8_t* bytes);

// The current record and its number in PROPERTY.DAT.
extern PropertyRecord currentProperty;
extern int32_t currentPropertyIndex;  // -1 when no record carries the square

// Writes the shipped PROPERTY.DAT (twelve records, all for sale) into dir.
bool WriteShippedPropertyFile(const std::string& dir);

bool FindProperty(int square);  // false: no record carries the square
void SaveProperty();

void LandOnProperty();
void ShowPropertyCard();
void DrawTitleDeed(int square);
void OfferPurchase();

void PayRentOnCard();
void PayRentQuick();
// -1 when no PLAYER.DAT record carries the owner's name.
int32_t FindOwnerRecord();

enum class LetterForm { Card, Quick };
void WriteRentLetter(int32_t recipient, LetterForm form);
