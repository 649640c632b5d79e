// The jail square: spared seven times in ten, else bail and the day is over.
#include <cstdint>

#include "door/dropfile.h"
#include "door/terminal.h"
#include "game/flow/drawings.h"
#include "game/flow/game_state.h"
#include "game/squares/square_math.h"
#include "game/squares/square_screen.h"
#include "game/squares/squares.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace {

// A brick wall round a barred window, with the cell's lock box.
constexpr ArtRow kJailPicture[] = {
    {26, 3, Art<64>("──┬───┴───┬───┴───┬───┴───┬───┴───┬───┴───┬──"),
     "444444444444444444444444444444444444444444444"},
    {26, 4, Art<64>("──┴───┬───┴───┬───┴───┬───┴───┬───┴───┬───┴──"),
     "444444444444444444444444444444444444444444444"},
    {26, 5, Art<64>("──┬───▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀───┬──"),
     "444444777777777777777777777777777777777444444"},
    {26, 6, Art<64>("──┴───▐   ▐   ▐   ▐   ▐   ▐   ▐   ▐   ▐───┴──"),
     "444444888888888888888888888888888888888444444"},
    {26, 7, Art<64>("──┬───▐   ▐   ▐   ▐   ▐   ▐   ▐   ▐   ▐───┬──"),
     "444444888888888888888888888888888888888444444"},
    {26, 8, Art<64>("──┴───▐   ▐   ▐   ▐   ▐   ▐   ▐   ▐   ▐───┴──"),
     "444444888888888888888888888888888888888444444"},
    {26, 9, Art<64>("──┬───▐   ▐   ▐   ▐   ▐   ▐   ▐   ▐   ▐───┬──"),
     "444444888888888888888888888888888888888444444"},
    {26, 10, Art<64>("──┴───▐   ▐   ┌───────┐   ▐   ▐   ▐   ▐───┴──"),
     "444444888888888888888888888888888888888444444"},
    {26, 11, Art<64>("──┬───▐   ▐   │       │   ▐   ▐   ▐   ▐───┬──"),
     "444444888888888888888888888888888888888444444"},
    {26, 12, Art<64>("──┴───▐   ▐   │       │   ▐   ▐   ▐   ▐───┴──"),
     "444444888888888888888888888888888888888444444"},
    {26, 13, Art<64>("──┬───▐   ▐   ├───────┤   ▐   ▐   ▐   ▐───┬──"),
     "444444888888888888888888888888888888888444444"},
    {26, 14, Art<64>("──┴───▐   ▐   │  £█   │   ▐   ▐   ▐   ▐───┴──"),
     "44444488888888888L888888888888888888888444444"},
    {26, 15, Art<64>("──┬───▐   ▐   │       │   ▐   ▐   ▐   ▐───┬──"),
     "444444888888888888888888888888888888888444444"},
    {26, 16, Art<64>("──┴───▐   ▐   └───────┘   ▐   ▐   ▐   ▐───┴──"),
     "444444888888888888888888888888888888888444444"},
    {26, 17, Art<64>("──┬───▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀───┬──"),
     "444444777777777777777777777777777777777444444"},
};
// DrawArt reads one colour letter for each glyph without checking the length, so a colour string
// that is too short has to be stopped here, at compile time.
static_assert(ArtRowsMatch(kJailPicture));

// The most that a jailed caller has left after bail.
constexpr int32_t kBailKeeps = 1000;

}  // namespace

// There are two ways out. A spared caller returns to the game with the money untouched, while a
// jailed one pays bail and ends in StopProgram, so work that must follow a jail visit cannot rely
// on being placed after this call.
void VisitJail() {
  platform->Randomize();
  const int r = static_cast<int>(platform->Random(100)) + 1;
  ClearScreen();
  // r runs from 1 to 100, so 1 to 70 spare the caller and 71 to 100 lead to the cell.
  if (r <= 70) {
    // The jail is full.
    WriteCodesLine("`!You have been spared the embarasment of the `%LOCKUP");
    WriteCodesLine("`!as the `#JAIL `!is full at the moment. Consider ");
    WriteCodesLine("yourself `0LUCKY");
    WriteCodesLine(" ");
    WriteCodesLine("`0$$$ `!Press `%a `$Key `0$$$");
    WaitKey();
    return;
  }

  DrawSquareCard();
  DrawArt(kJailPicture);
  WriteAt(2, 8, "`#-*- `%Deedcroft `9Ja`!i`%l `#-*-");
  WriteAt(2, 9, "`9=-=-=-=-=-=-=-=-=-=-=");
  WriteAt(2, 10, "`#You have been put in");
  WriteAt(2, 11, "`#jail for the day !!!");
  WriteAt(2, 13, "`0GOLD : `%$ ");
  WriteNumber(game.daily.moneyOnHand);

  // Up to 1000 the bail is the whole sum; above that it is whatever exceeds 1000. So 800 pays 800
  // and leaves 0, 1000 pays 1000 and leaves 0, and 5000 pays 4000 and leaves 1000. A negative
  // balance becomes the bail as well and ends at 0.
  const int32_t bail =
      game.daily.moneyOnHand <= kBailKeeps ? game.daily.moneyOnHand : game.daily.moneyOnHand - kBailKeeps;
  WriteAt(2, 14, "`0BAIL : `%$ ");
  WriteNumber(bail);
  // Widened before the minus sign, because the lowest 32-bit value has no positive counterpart in
  // 32 bits. The GOLD line above was written earlier and still shows the sum before bail.
  game.daily.moneyOnHand = Add32(game.daily.moneyOnHand, -static_cast<int64_t>(bail));

  WriteAt(2, 16, "`#You will have to bail");
  WriteAt(2, 17, "yourself out tomorrow");
  WriteAt(1, 19, "`%" + dropInfo.alias + "`! you will have `%$ ");
  WriteNumber(game.daily.moneyOnHand);
  WriteCodes("`! tomorrow when you get out of jail");
  WriteAt(1, 20, "You will `$NOW`! be escorted to jail and returned to the `4REALM `%!!!");
  WaitKey();
  // Comes after the key, so that the text can be read, and after the bail has been taken, so that
  // game.daily already holds the reduced sum when the program stops.
  StopProgram(0);
}
