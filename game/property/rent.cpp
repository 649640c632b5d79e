// Rent: the card's two lines or the rent screen, and the owner's letter.
#include <algorithm>
#include <string>

#include "common/le.h"
#include "common/shown_text.h"
#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "game/flow/game_state.h"
#include "game/property/property.h"
#include "game/records/daily_file.h"
#include "game/squares/square_screen.h"
#include "platform/dosfile.h"
#include "platform/program.h"

namespace {
constexpr const char* kRentRule = "`9=========================================================";

// The rent stays taken even when the owner cannot be found, or PLAYER.DAT
// not read; only the letter is left out, so that it never reaches another
// player. The letter hands the owner the rent in LORD: the caller's debit is
// written to DCR.DAT before it, so that a node killed between the two never
// pays rent that was not taken. The debit is made once the owner's mail file
// is locked for the letter, as a purchase is paid under the lock on its
// record: a caller who hangs up while another node holds the file leaves
// without paying a rent that no letter would carry.
void TakeRent() { game.daily.moneyOnHand = SubtractGold(game.daily.moneyOnHand, currentProperty.rent); }

void PayRentUnderMailLock() {
  const DailyRecord unpaid = game.daily;
  TakeRent();
  WriteDailyRecordThrough(unpaid);
}

void PayRent(LetterForm form) {
  const DailyRecord unpaid = game.daily;
  TakeRent();
  int64_t owner = FindOwnerRecord();
  if (owner < 0) {
    ConsoleLine("Owner " + currentProperty.ownerRealName + " of " + currentProperty.propertyName +
                " not found in PLAYER.DAT; no rent letter written");
    return;
  }
  game.daily = unpaid;  // until the mail file is ours
  WriteRentLetter(static_cast<uint32_t>(owner), form, PayRentUnderMailLock);
}
}  // namespace

void PayRentOnCard() {
  WriteCodesLine("`!Well `%" + dropInfo.alias + ",  " + currentProperty.ownerAlias + "`! owns this property");
  WriteCodesLine("    today.. Looks like you'll be payin some `%RENT `!!!!.");
  PayRent(LetterForm::Card);
}

void PayRentQuick() {
  if (!FindProperty(game.daily.position)) return;
  if (currentProperty.status != kPropertyOwned) return;
  const std::string& alias = dropInfo.alias;
  ClearScreen();
  // The name comes from a shared file: shown so that it keeps to its row.
  constexpr std::string_view kPaying = "`%    PAYING YOUR RENT at `!";
  WriteCodesLine(std::string(kPaying) +
                 ShownField(currentProperty.propertyName, kLastTextColumn - ShownWidth(kPaying)));
  WriteCodesLine("`2=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
  MoveCursor(2, 4);
  WriteCodes("`%" + alias + "`# Your `$GOLD`# : `%$`$");
  WriteNumber(game.daily.moneyOnHand);
  MoveCursor(2, 6);
  const std::string taking = "`!Taking rent from you `%" + alias + "`! for landing on `%";
  WriteCodes(taking + ShownField(currentProperty.propertyName, kLastTextColumn - 1 - ShownWidth(taking)));
  MoveCursor(2, 7);
  WriteCodes("`!The Rent for this property is `$$`%");
  WriteNumber(currentProperty.rent);
  WriteCodes("`% GOLD");
  // The screen shows the balance the rent leaves; the rent itself is taken
  // below, together with the owner's letter, so that a caller cut off while
  // the screen is written pays no rent that no letter carries.
  const int32_t paid = SubtractGold(game.daily.moneyOnHand, currentProperty.rent);
  MoveCursor(2, 9);
  WriteCodes("`%" + alias + "`# You now have `%$`$");
  WriteNumber(paid);
  WriteCodes("`$ GOLD");
  MoveCursor(4, 11);
  WriteCodesLine(kRentRule);
  MoveCursor(4, 12);
  WriteCodes("`9=`#        The owner of this property is " + currentProperty.ownerAlias);
  MoveCursor(4, 13);
  WriteCodes("`9=`#        They will be notified of your stay !!!");
  MoveCursor(4, 14);
  WriteCodesLine(kRentRule);
  WriteCodesLine(" ");
  WriteCodesLine(" ");
  WriteCodesLine("`0$$$$ `!PRESS `%ENTER`0 $$$$");
  PayRent(LetterForm::Quick);
  WaitKey();
}

namespace {
// The owner's name is stored as shown; LORD keeps the user name as the BBS
// gave it, control bytes and all.
bool HoldsOwner(const uint8_t* record, const std::string& owner) {
  std::size_t length = std::min<std::size_t>(record[HostField::userName], HostField::userNameRoom);
  return ShowsAs(record + HostField::userName + 1, length, owner);
}
}  // namespace

// Searched from the first record at every rent, nothing kept from the last:
// LORD may have given the owner's name to a nearer record meanwhile, and the
// first record that holds it gets the letter.
int64_t FindOwnerRecord() {
  RecordFile file;
  if (file.Open("PLAYER.DAT", FileAccess::ReadOnly, kHostRecordSize) != 0) {
    ConsoleHalting("PLAYER.DAT not found!");
    StopProgram(0);
  }
  const std::string& owner = currentProperty.ownerRealName;
  const uint8_t* record = nullptr;
  uint32_t count = 0;
  while (!file.AtEnd()) {
    if (int e = file.ReadInPlace(record)) RunError(e, "FindOwnerRecord (PLAYER.DAT)");
    ++count;
    // Compared in place: the scan of a large player file copies nothing.
    if (HoldsOwner(record, owner)) return count - 1;
  }
  return -1;
}
