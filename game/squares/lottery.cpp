// The bank's lottery ticket: 50 on hand, and every ticket wins a prize in LORD.
#include <cstdint>
#include <string>
#include <string_view>

#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "game/flow/game_state.h"
#include "game/records/daily_file.h"
#include "game/squares/square_math.h"
#include "game/squares/squares.h"
#include "platform/platform.h"

namespace {

// The offer's text spells the price out as well, so the two have to be changed together.
constexpr int32_t kTicketPrice = 50;

enum class PrizeGoes { Fairy, Gold, ForestFights, Horse, WeirdEvent };

// aliasFirst puts the caller's alias in front of the text, which is why those texts begin with a
// code and a space; lineEnd chooses WriteCodesLine over WriteCodes.
struct Prize {
  bool aliasFirst;
  std::string_view text;
  bool lineEnd;
  PrizeGoes goes;
};

// Indexed by the prize drawn, 1 to 5.
constexpr Prize kPrizes[] = {
    {true, " `!You have won a `%FAIRY `!!!!", true, PrizeGoes::Fairy},
    {true, "`! You have won `$5000 GOLD `!!!!", false, PrizeGoes::Gold},
    {true, "`! You have won `#3 Forest Fights `!today", false, PrizeGoes::ForestFights},
    {true, "`! You have won `@A HORSE `!for your travels", false, PrizeGoes::Horse},
    {false, "`!Strange a `%WEIRD EVENT `!is suppose to happen in the woods", false, PrizeGoes::WeirdEvent},
};

// Gold and forest fights are added to what the caller has and wrap at their field's width. The
// fairy, the horse and the weird event are set to fixed values, so winning one again changes
// nothing while that value still stands.
void Award(PrizeGoes goes) {
  switch (goes) {
    case PrizeGoes::Fairy: dropInfo.hasFairy = true; break;
    case PrizeGoes::Gold: hostPlayer.setGold(Add32(hostPlayer.gold(), 5000)); break;
    case PrizeGoes::ForestFights: hostPlayer.setForestFights(Add16(hostPlayer.forestFights(), 3)); break;
    case PrizeGoes::Horse: hostPlayer.setHorse(1); break;
    case PrizeGoes::WeirdEvent: hostPlayer.setWeirdEvent(5); break;
  }
}

}  // namespace

void OfferLotteryTicket() {
  ClearScreen();
  WriteCodesLine("`!Buying a `%Lotto Ticket");
  WriteCodesLine("`9=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
  WriteCodesLine(" ");
  WriteCodesLine("`!Welcome to the `$Deedcroft Bank `%" + dropInfo.alias + "`! you can purchase");
  WriteCodesLine("your `#lottery ticket `!here at the bank. It will only cost");
  // The first 0 belongs to the colour code and the price shown is 50.
  WriteCodesLine("`050 Gold `!for a chance to win many prizes.");
  WriteCodesLine(" ");
  MoveCursor(1, 9);
  WriteCodes("`#You have in hand : `%$");
  WriteNumber(game.daily.moneyOnHand);
  MoveCursor(1, 11);
  WriteCodes("`!Do you wish to purchase a ticket `%" + dropInfo.alias + " `#[`@Y`#/`@N`#] `!: ");
  char key = GetKey();
  MoveCursor(1, 13);
  // Only Y in either case buys; any other key is taken as a no and costs nothing.
  if (key == 'Y' || key == 'y') {
    // No check of the balance: the ticket may take the money on hand below zero.
    const DailyRecord unpaid = game.daily;
    game.daily.moneyOnHand = Add32(game.daily.moneyOnHand, -kTicketPrice);
    // Paid in DCR.DAT before the prize can reach LORD: the exit path writes
    // PLAYER.DAT and the drop file, where the prizes go, first.
    WriteDailyRecordThrough(unpaid);
    ScratchLotteryTicket();
  } else {
    WriteCodes("`#Thanks anyway come back and see us soon");
  }
}

// The prize is drawn on its own before anything is shown. The three scratched numbers are for
// display and have no bearing on it, so equal numbers mean nothing special. Payment is the work of
// OfferLotteryTicket, and a call from elsewhere would give a free prize.
void ScratchLotteryTicket() {
  platform->Randomize();
  const int prize = static_cast<int>(platform->Random(5)) + 1;
  int numbers[3];
  for (int& n : numbers) n = static_cast<int>(platform->Random(9)) + 1;

  ClearScreen();
  WriteCodesLine("`% And Your Lucky Lottery Ticket " + dropInfo.alias);
  WriteCodesLine("`9=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
  WriteCodesLine(" ");
  WriteCodesLine("`!You hurry and take the ticket scratching the numbers off");
  WriteCodesLine("the ticket one at a time to see what prize you might have");
  WriteCodesLine("won");

  MoveCursor(1, 8);
  WriteCodes("`$Scratch ");
  Pause(1000);
  WriteCodes(",Scratch ");
  Pause(1000);
  WriteCodes(",Scratch ");
  Pause(1000);

  MoveCursor(1, 10);
  WriteCodes("`#Your numbers : `%");
  WriteNumber(numbers[0]);
  WriteCodes(" ");
  Pause(1000);
  WriteNumber(numbers[1]);
  WriteCodes(" ");
  Pause(1000);
  WriteNumber(numbers[2]);

  // The draw of 1 to 5 becomes index 0 to 4, so a prize added to the table also needs a wider draw
  // above.
  const Prize& p = kPrizes[prize - 1];
  MoveCursor(1, 13);
  std::string text = p.aliasFirst ? dropInfo.alias + std::string(p.text) : std::string(p.text);
  if (p.lineEnd) {
    WriteCodesLine(text);
  } else {
    WriteCodes(text);
  }
  Award(p.goes);

  MoveCursor(1, 14);
  WriteCodes("`0$$$ `%Press a Key `0$$$");
}
