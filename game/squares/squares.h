// The special squares: bank, lottery, luxury tax, community chest, jail, dungeon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void VisitBank();
void BankDeposit();
void BankTransferToHost();
void BankWithdrawFromHost();
void BankWithdraw();

void OfferLotteryTicket();
void ScratchLotteryTicket();

void VisitLuxuryTax();

// COMMCHEST.DAT: 113-byte records, three lines and the card's number.
inline constexpr std::size_t kChestCardSize = 113;
inline constexpr std::size_t kChestLineRoom = 36;
struct ChestCard {
  std::string cardLine1, cardLine2, cardLine3;
  int16_t cardNumber = 0;
};
void DecodeChestCard(const uint8_t* bytes, ChestCard& card);
void EncodeChestCard(const ChestCard& card, uint8_t* bytes);
void VisitCommunityChest();
// Writes the shipped COMMCHEST.DAT (13 cards) into dir.
bool WriteShippedChestFile(const std::string& dir);

void VisitJail();

// LORD's LENEMY.DAT: 239-byte records, of which the module reads the first 138 bytes.
inline constexpr std::size_t kMonsterRecordSize = 239;
inline constexpr std::size_t kMonsterNameRoom = 64;
inline constexpr std::size_t kWeaponNameRoom = 60;
struct MonsterRecord {
  std::string monsterName;
  int32_t monsterGold = 0;
  std::string weaponName;
  int32_t monsterExperience = 0;
  int32_t monsterHitPoints = 0;
};
void DecodeMonsterRecord(const uint8_t* bytes, MonsterRecord& record);
// Fills the fields the module reads; the other bytes are left as they are.
void EncodeMonsterRecord(const MonsterRecord& record, uint8_t* bytes);
// The monster of the current fight, filled by LoadMonster.
extern MonsterRecord monster;
void VisitDungeon();
void LoadMonster();
void ExchangeBlows();
void FightOutcome();
void RunFromMonster();
