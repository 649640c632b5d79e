// The luxury tax square: a tenth of the game's wealth, taken or refunded.
#include <cstdint>

#include "door/dropfile.h"
#include "door/terminal.h"
#include "game/flow/drawings.h"
#include "game/flow/game_state.h"
#include "game/squares/square_math.h"
#include "game/squares/square_screen.h"
#include "game/squares/squares.h"
#include "platform/platform.h"

namespace {

constexpr TextAt kRefundTexts[] = {
    {25, 4, "`#The tax collection has been good"},
    {25, 5, "this `$YEAR `#you collect `%10% `#of"},
    {25, 6, "in a `!TAX REFUND `#!!!!."},
};
constexpr TextAt kTaxTexts[] = {
    {25, 5, "the `$TAX MAN `#again. You will need"},
    {25, 6, "give up `%10% `#of your gold on hand for"},
    {25, 7, "community improvements !!!!"},
};

// A tenth of money on hand plus the game's bank: the 32-bit sum, divided
// toward zero.
int32_t TenthOfWealth() {
  int32_t sum = Add32(game.daily.moneyOnHand, game.daily.gameBank);
  return sum / 10;
}

}  // namespace

void VisitLuxuryTax() {
  ClearScreen();
  platform->Randomize();
  const int r = static_cast<int>(platform->Random(30)) + 1;
  DrawSquareCard();
  if (r >= 20) {
    WriteTextsAt(kRefundTexts);
    game.daily.moneyOnHand = Add32(game.daily.moneyOnHand, TenthOfWealth());
  } else {
    WriteAt(25, 4, "`#Well `%" + dropInfo.alias + " `#its time for");
    WriteTextsAt(kTaxTexts);
    game.daily.moneyOnHand = Add32(game.daily.moneyOnHand, -static_cast<int64_t>(TenthOfWealth()));
  }
  WriteAt(1, 18, "`0$$$ `!Press a `%Key `0$$$");
  WaitKey();
}
