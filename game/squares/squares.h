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

inline constexpr std::size_t kChestCardSize = 113;
struct ChestCard {
  std::string cardLine1, cardLine2, cardLine3;
  int16_t cardNumber = 0;
};
void VisitCommunityChest();
// Writes the shipped COMMCHEST.DAT (13 cards) into dir.
bool WriteShippedChestFile(const std::string& dir);

void VisitJail();

inline constexpr std::size_t kMonsterRecordSize = 239;
struct MonsterRecord {
  std::string monsterName;
  int32_t monsterGold = 0;
  std::string weaponName;
  int32_t monsterExperience = 0;
  int32_t monsterHitPoints = 0;
};
void VisitDungeon();
void LoadMonster();
void ExchangeBlows();
void FightOutcome();
void RunFromMonster();
