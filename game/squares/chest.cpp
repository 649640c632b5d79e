// The community chest square: one of 13 cards, its text from COMMCHEST.DAT,
// its effect fixed by its number.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/le.h"
#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "game/flow/drawings.h"
#include "game/flow/game_state.h"
#include "game/squares/square_math.h"
#include "game/squares/square_screen.h"
#include "game/squares/squares.h"
#include "platform/dosfile.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace {

// A line is a length byte and room for 36 characters, 37 bytes together, so the lines start at 0,
// 37 and 74 and the 16-bit number at 3 x 37 = 111. The offsets are the layout of COMMCHEST.DAT:
// moving one makes existing files read wrongly.
constexpr std::size_t kLine1 = 0, kLine2 = 37, kLine3 = 74, kNumber = 111;
constexpr int kCardCount = 13;

enum class CardDoes { Jail, LoseTenthOfMoney, Money, LoseTenthOfHitPoints, Charm, LoseTenthOfExperience, Fairy };

struct CardEffect {
  std::string_view text;  // behind "`%" + alias, except for the jail card
  CardDoes does;
  // Signed, so one kind of card serves gain and loss. Only Money and Charm use it; the other
  // effects work out their own change or need none.
  int32_t amount;
};

// Indexed by the card's number, 1 to 13.
constexpr CardEffect kCardEffects[kCardCount] = {
    {"`7You are escorted to `4JAIL `7!!", CardDoes::Jail, 0},
    {"`7 You `%LOOSE 10% of your Gold on Hand", CardDoes::LoseTenthOfMoney, 0},
    {"`7 you `%GAIN 2300 GOLD", CardDoes::Money, 2300},
    {"`7 you `%GAIN 1000 GOLD", CardDoes::Money, 1000},
    {"`7 you `%LOOSE 100 GOLD", CardDoes::Money, -100},
    {"`7 you `%LOOSE 10% of your HITPOINTS", CardDoes::LoseTenthOfHitPoints, 0},
    {"`7 you `%GAIN 5 CHARM", CardDoes::Charm, 5},
    {"`7 you `%LOOSE 10% of your EXPERIENCE", CardDoes::LoseTenthOfExperience, 0},
    {"`7 you `%GAIN 2000 GOLD", CardDoes::Money, 2000},
    {"`7 you `%LOOSE 500 GOLD", CardDoes::Money, -500},
    {"`7 you `%GAIN 3500 GOLD", CardDoes::Money, 3500},
    {"`7 you `%LOOSE 5 CHARM", CardDoes::Charm, -5},
    {"`7 you caught a `%FAIRY", CardDoes::Fairy, 0},
};

constexpr std::string_view kPressAKey = "`0$$$ `!Press a `%Key `0$$$";

void ApplyCard(const CardEffect& e) {
  switch (e.does) {
    // A fixed amount whatever was held before: 25000 and 300 both become 1000.
    case CardDoes::Jail: game.daily.moneyOnHand = 1000; break;
    case CardDoes::LoseTenthOfMoney:
      // The division drops the fraction: 1234 loses 123, and 9 loses nothing. A negative balance
      // moves towards zero, from -50 to -45.
      game.daily.moneyOnHand = Add32(game.daily.moneyOnHand, -static_cast<int64_t>(game.daily.moneyOnHand / 10));
      break;
    case CardDoes::Money: game.daily.moneyOnHand = Add32(game.daily.moneyOnHand, e.amount); break;
    case CardDoes::LoseTenthOfHitPoints:
      hostPlayer.setHitPoints(Add16(hostPlayer.hitPoints(), -(hostPlayer.hitPoints() / 10)));
      break;
    case CardDoes::Charm: hostPlayer.setCharm(Add16(hostPlayer.charm(), e.amount)); break;
    case CardDoes::LoseTenthOfExperience:
      hostPlayer.setExperience(Add32(hostPlayer.experience(), -static_cast<int64_t>(hostPlayer.experience() / 10)));
      break;
    // A flag, not a count: drawing this card again changes nothing.
    case CardDoes::Fairy: dropInfo.hasFairy = true; break;
  }
}

// Reads cards from the first until one carries `number`; `card` is left
// holding the last one read.
void ScanChestFile(int16_t number, ChestCard& card) {
  // Cleared first, so the result of an earlier scan cannot pass for a match in this one.
  game.scanFound = false;
  RecordFile file;
  if (int e = file.Open("COMMCHEST.DAT", FileAccess::ReadOnly, kChestCardSize))
    RunError(e, "VisitCommunityChest (COMMCHEST.DAT)");
  // An empty file skips the loop and leaves `card` as the caller passed it.
  while (!file.AtEnd()) {
    uint8_t bytes[kChestCardSize];
    if (int e = file.Read(bytes)) {
      file.Close();
      RunError(e, "VisitCommunityChest (COMMCHEST.DAT)");
    }
    DecodeChestCard(bytes, card);
    // The first match ends the scan, so a second card with the same number further on is never
    // used.
    if (card.cardNumber == number) {
      game.scanFound = true;
      break;
    }
  }
  file.Close();
}

}  // namespace

void DecodeChestCard(const uint8_t* bytes, ChestCard& card) {
  card.cardLine1 = GetPString(bytes + kLine1, kChestLineRoom);
  card.cardLine2 = GetPString(bytes + kLine2, kChestLineRoom);
  card.cardLine3 = GetPString(bytes + kLine3, kChestLineRoom);
  card.cardNumber = GetI16(bytes + kNumber);
}

// Uses the same offsets as DecodeChestCard, so the two must change together. `bytes` needs room
// for a whole record.
void EncodeChestCard(const ChestCard& card, uint8_t* bytes) {
  PutPString(bytes + kLine1, kChestLineRoom, card.cardLine1);
  PutPString(bytes + kLine2, kChestLineRoom, card.cardLine2);
  PutPString(bytes + kLine3, kChestLineRoom, card.cardLine3);
  PutI16(bytes + kNumber, card.cardNumber);
}

void VisitCommunityChest() {
  platform->Randomize();
  // Random is used here as giving 0 to 12; adding 1 turns that into a card number from 1 to 13.
  const int c = static_cast<int>(platform->Random(kCardCount)) + 1;
  ClearScreen();
  DrawSquareCard();

  ChestCard card;
  ScanChestFile(static_cast<int16_t>(c), card);

  WriteAt(10, 9, "`7Your CARD `%" + dropInfo.alias);
  WriteAt(10, 10, "`@=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
  WriteAt(10, 11, ShownField(card.cardLine1, kChestLineRoom));
  WriteAt(10, 12, ShownField(card.cardLine2, kChestLineRoom));
  WriteAt(10, 13, ShownField(card.cardLine3, kChestLineRoom));

  // The effect follows the number drawn, not the record read. If the file lacks that number, the
  // text is that of the last card read, but the effect is still the drawn one.
  const CardEffect& effect = kCardEffects[c - 1];
  MoveCursor(10, 15);
  if (effect.does == CardDoes::Jail) {
    WriteCodes(effect.text);
  } else {
    WriteCodes("`%" + dropInfo.alias + std::string(effect.text));
  }
  // Applied before the key is awaited, and before the jail card stops the program, since nothing
  // after that stop would run.
  ApplyCard(effect);

  if (effect.does == CardDoes::Jail) {
    WriteAt(10, 16, kPressAKey);
    WaitKey();
    StopProgram(0);
  }
  WriteAt(10, 17, kPressAKey);
  WaitKey();
}
