// The twelve properties, their ownership file, buying, rent and rent letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kPropertyRecordSize = 780;
inline constexpr int16_t kPropertyOwned = 1;
inline constexpr int16_t kPropertyForSale = 5;

struct PropertyRecord {
  std::string propertyName;
  int32_t cost = 0;
  std::string ownerRealName;
  std::string ownerAlias;
  int32_t rent = 0;
  int16_t status = 0;  // kPropertyOwned or kPropertyForSale
  int16_t square = 0;
  uint8_t raw[kPropertyRecordSize] = {};  // bytes as read, kept behind the strings
};

void DecodePropertyRecord(const uint8_t* bytes, PropertyRecord& record);
void EncodePropertyRecord(PropertyRecord& record, uint8_t* bytes);

// The current record and its number in PROPERTY.DAT.
extern PropertyRecord currentProperty;
// The record number (a whole 32-bit value), or -1 when no record carries the square.
extern int64_t currentPropertyIndex;

// Writes the shipped PROPERTY.DAT (twelve records, all for sale) into dir.
bool WriteShippedPropertyFile(const std::string& dir);

// The first record whose square field is `square` becomes currentProperty.
// False (and a console line naming the square) when no record carries it;
// currentProperty is then empty and currentPropertyIndex -1.
bool FindProperty(int square);
// The purchase's write: the record FindProperty found is read again under a
// lock on its bytes and rewritten with currentProperty only while it is still
// for sale. False when another node bought it meanwhile: nothing is written
// and currentProperty holds the record as it now stands. `pay`, when given,
// runs once the purchase is sure and before the record is written: the
// buyer's debit reaches its file first.
bool SaveProperty(void (*pay)() = nullptr);

void LandOnProperty();
void ShowPropertyCard();
void DrawTitleDeed(int square);
void OfferPurchase();

void PayRentOnCard();
void PayRentQuick();
// The owner's record number in PLAYER.DAT (a whole 32-bit value), or -1
// when no record carries the owner's name.
int64_t FindOwnerRecord();

// The game's money is 32-bit and wraps like it; nothing clamps at zero.
inline int32_t SubtractGold(int32_t balance, int32_t amount) {
  return static_cast<int32_t>(static_cast<uint32_t>(balance) - static_cast<uint32_t>(amount));
}

enum class LetterForm { Card, Quick };
// `pay`, when given, is called once the mail file is locked for the letter,
// before anything of it is written.
void WriteRentLetter(uint32_t recipient, LetterForm form, void (*pay)() = nullptr);
