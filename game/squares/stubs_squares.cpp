// Placeholder until the special squares are built.
#include "game/squares/squares.h"

// These empty bodies return at once. They define the same functions as the real squares, so
// linking both would give duplicate definitions.
void VisitBank() {}
void BankDeposit() {}
void BankTransferToHost() {}
void BankWithdrawFromHost() {}
void BankWithdraw() {}
void OfferLotteryTicket() {}
void ScratchLotteryTicket() {}
void VisitLuxuryTax() {}
void VisitCommunityChest() {}
bool WriteShippedChestFile(const std::string&) { return true; }
void VisitJail() {}
void VisitDungeon() {}
void LoadMonster() {}
void ExchangeBlows() {}
void FightOutcome() {}
void RunFromMonster() {}
