// Landing on a property: the question, the title deed, the card and the purchase.
#include <string>

#include "common/cp437.h"
#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "game/flow/game_state.h"
#include "game/property/catalogue.h"
#include "game/property/property.h"
#include "game/records/daily_file.h"
#include "game/squares/square_screen.h"
#include "platform/platform.h"

namespace {
constexpr auto kDeedTop = Cp437("╔══════════════════╗");
constexpr auto kDeedDivider = Cp437("╠══════════════════╣");
constexpr auto kDeedBottom = Cp437("╚══════════════════╝");
constexpr auto kDeedSide = Cp437("║");
constexpr auto kDeedStrip = Cp437("██████████████████");
constexpr auto kCardEdge = Cp437("≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡");
constexpr auto kCardSide = Cp437("≈");

// A deed row between the borders: black border on grey, the inside filled.
void DeedRow(int row) {
  MoveCursor(3, row);
  WriteCodes(kDeedSide);
  SetColors(7, 0);
  WriteCodes(kDeedStrip);
  SetColors(0, 7);
  WriteCodes(kDeedSide);
}

void DrawCard(const CatalogueEntry* entry) {
  platform->Randomize();
  const int frame = static_cast<int>(platform->Random(15)) + 1;  // never black
  SetForeground(frame);
  MoveCursor(24, 1);
  WriteCodes(kCardEdge);
  for (int row = 2; row <= 14; ++row) {
    MoveCursor(24, row);
    WriteCodes(kCardSide);
    MoveCursor(61, row);
    WriteCodes(kCardSide);
  }
  MoveCursor(24, 15);
  WriteCodes(kCardEdge);

  MoveCursor(36, 2);
  SetColors(15, 0);
  WriteCodes(ShownField(currentProperty.propertyName, 60 - 36));  // inside the card's frame
  MoveCursor(27, 4);
  WriteCodes("`#Cost : `$$");
  SetForeground(15);
  WriteNumber(currentProperty.cost);
  MoveCursor(27, 5);
  WriteCodes("`#Owned By : ");
  SetForeground(15);
  WriteCodes(currentProperty.ownerAlias);
  MoveCursor(27, 6);
  WriteCodes("`#Rent : `$$");
  SetForeground(15);
  WriteNumber(currentProperty.rent);
  if (entry) {
    for (int i = 0; i < 3; ++i) {
      MoveCursor(27, 8 + i);
      WriteCodes(entry->description[i]);
    }
  }
  MoveCursor(27, 12);
  WriteCodes("`$Gold in `#Deedcroft : `$$");
  SetForeground(15);
  WriteNumber(game.daily.moneyOnHand);
  MoveCursor(27, 13);
  WriteCodes("`$Gold in `@LORD Bank : `$$");
  SetForeground(15);
  WriteNumber(static_cast<int32_t>(static_cast<uint32_t>(hostPlayer.gold()) + static_cast<uint32_t>(hostPlayer.bank())));
}

// The price, taken once the property is sure to be the caller's and written
// to DCR.DAT before PROPERTY.DAT names the new owner: a node killed between
// the two leaves the caller paid and the property for sale, never owned and
// unpaid.
void PayForProperty() {
  const DailyRecord unpaid = game.daily;
  game.daily.moneyOnHand = SubtractGold(game.daily.moneyOnHand, currentProperty.cost);
  game.daily.propertyStatus = 1;
  WriteDailyRecordThrough(unpaid);
}

void Buy() {
  currentProperty.ownerRealName = CallerRealName();
  currentProperty.ownerAlias = dropInfo.alias;
  currentProperty.status = kPropertyOwned;
  MoveCursor(5, 20);
  if (!SaveProperty(PayForProperty)) {
    // Bought on another node since the card was drawn: nothing is taken.
    WriteCodes("`@Too late `%" + dropInfo.alias + "`@, someone else just bought it!");
    return;
  }
  WriteCodes("`#Thanks for your purchase `%" + dropInfo.alias);
}
}  // namespace

void LandOnProperty() {
  WriteCodes("`!Are you interested `@[`#Y`@/`#N`@]");
  for (;;) {
    char key = GetKey();
    if (key == 'Y' || key == 'y') {
      ShowPropertyCard();
      return;
    }
    if (key == 'N' || key == 'n') {
      PayRentQuick();
      return;
    }
  }
}

void ShowPropertyCard() {
  const int square = game.daily.position;
  // Looked up before anything is drawn: a square without a record shows no
  // other property's card, and the board goes on.
  if (!FindProperty(square)) return;
  ClearScreen();
  DrawTitleDeed(square);
  DrawCard(FindCatalogueEntry(square));
  MoveCursor(5, 18);
  if (currentProperty.status == kPropertyForSale) {
    OfferPurchase();
  } else {
    PayRentOnCard();
  }
  MoveCursor(5, 21);
  WriteCodes("`0$$$ `!Press a `%Key `0$$$");
  WaitKey();
}

void DrawTitleDeed(int square) {
  SetColors(0, 7);
  MoveCursor(3, 4);
  WriteCodes(kDeedTop);
  DeedRow(5);
  MoveCursor(3, 6);
  WriteCodes(kDeedDivider);
  for (int row = 7; row <= 11; ++row) DeedRow(row);
  MoveCursor(3, 12);
  WriteCodes(kDeedBottom);
  SetColors(7, 0);

  const CatalogueEntry* entry = FindCatalogueEntry(square);
  if (!entry) return;
  MoveCursor(4, 5);
  WriteCodes(std::string(entry->band) + std::string(kDeedStrip.view()));
  SetColors(0, 7);
  MoveCursor(entry->title1Column, 7);
  WriteCodes(entry->title1);
  MoveCursor(entry->title2Column, 8);
  WriteCodes(entry->title2);
  MoveCursor(5, 9);
  WriteCodes(entry->price);
  MoveCursor(5, 10);
  WriteCodes(entry->lineA);
  MoveCursor(5, 11);
  WriteCodes(entry->lineB);
  SetColors(7, 0);
}

void OfferPurchase() {
  const std::string& alias = dropInfo.alias;
  const std::string luck = "`!Your in luck `%" + alias + " `$";
  constexpr std::string_view kNotOwned = "`! is not owned by anyone yet...";
  // The whole name, made safe to show; a long line wraps as on any terminal.
  const std::string& name = currentProperty.propertyName;
  WriteCodes(luck + ShownField(name, static_cast<int>(name.size())));
  WriteCodesLine(kNotOwned);
  MoveCursor(5, 19);
  WriteCodesLine("Would you like to buy this property `%" + alias + " `2[`@Y`#/`@N`2]`! : ");
  char key = GetKey();
  if (key == 'Y' || key == 'y') {
    if (currentProperty.cost <= game.daily.moneyOnHand) {
      Buy();
    } else {
      WriteCodes("    `%" + alias + "`! you don't have enough `$GOLD `!to buy this..");
    }
  } else if (key == 'N' || key == 'n') {
    MoveCursor(5, 20);
    WriteCodes("`#Well maybe next time `%" + alias);
  }
}
