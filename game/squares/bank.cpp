// The bank square: the game's three balances and one action per landing.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "game/flow/drawings.h"
#include "game/flow/game_state.h"
#include "game/records/daily_file.h"
#include "game/squares/square_math.h"
#include "game/squares/square_screen.h"
#include "game/squares/squares.h"

namespace {

// The building right of the square's card.
constexpr ArtRow kBankPicture[] = {
    {37, 1, Art<64>("┌─┤ Deedcroft BANK ├─┐"),
     "eeeeeeeeeeeeeeeeeeeeee"},
    {37, 2, Art<64>("└───┬────────────┬───┘"),
     "eeeeeeeeeeeeeeeeeeeeee"},
    {29, 3, Art<64>("▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄"),
     "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb999"},
    {23, 4, Art<64>(" ▄▄▄  ████████████████████████████████████████"),
     ".faf..9999999999999999999999999999999999999999"},
    {23, 5, Art<64>("▄███▄ █▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██"),
     "aafaa.9B99B99B99B99B99B99B99B99B99B99B99B99B99"},
    {23, 6, Art<64>("█████ █▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██"),
     "afaaa.9B99B99B99B99B99B99B99B99B99B99B99B99B99"},
    {23, 7, Art<64>(" ███  █▐██▐▀▀▀▀▀▀▀█▐██▐██▐██▐██▐██▐▀▀▀▀▀▀▀█▐██"),
     ".aaa..9B99B99999999B99B99B99B99B99B99999999B99"},
    {23, 8, Art<64>("  █   █▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██"),
     "..f...9B99B99B99B99B99B99B99B99B99B99B99B99B99"},
    {23, 9, Art<64>("  █   █▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██▐██"),
     "..f...9B99B99B99B99B99B99B99B99B99B99B99B99B99"},
    {23, 10, Art<64>(" ▄█▄ ██████████████████████████████████████████"),
     ".afa.777777777777777777777777777777777777777777"},
    {30, 11, Art<64>("║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║██"),
     "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP99"},
    {30, 12, Art<64>("║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║██"),
     "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP99"},
    {30, 13, Art<64>("║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║██"),
     "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP99"},
    {30, 14, Art<64>("║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║██"),
     "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP99"},
    {30, 15, Art<64>("║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║  ║██"),
     "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP99"},
    {29, 16, Art<64>("▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀"),
     "777777777777777777777777777777777777777777"},
};
// Evaluated while compiling: a picture row that breaks the rule of ArtRowsMatch stops the build
// instead of reaching a caller's screen.
static_assert(ArtRowsMatch(kBankPicture));

// The letters here are only text. The switch in VisitBank decides what a key does, so a changed
// letter has to change there and in the prompt on row 20 as well.
constexpr TextAt kBankTexts[] = {
    {1, 14, "`9<`$D`9>`# Deposit in`% Deedcroft `#Bank"},
    {1, 15, "`9<`$T`9>`# Transfer to `4LORD `#Bank"},
    {1, 16, "`9<`$L`9>`# Withdraw from `4LORD `#Bank"},
    {1, 17, "`9<`$W`9>`# Withdraw from `%Deedcroft`# Bank"},
    {1, 18, "`9<`$B`9>`# Buy a `!Lottery `#Ticket"},
};

// Names where an amount is kept: the first two are fields of game.daily, the third is reached
// through hostPlayer. This split decides whether a move touches one record or two.
enum class Balance { OnHand, GameBank, LordBank };

int32_t BalanceOf(Balance b) {
  switch (b) {
    case Balance::OnHand: return game.daily.moneyOnHand;
    case Balance::GameBank: return game.daily.gameBank;
    case Balance::LordBank: return hostPlayer.bank();
  }
  // Reached only by a value outside the enum, as the three cases return by themselves.
  return 0;
}

// For the game's two balances this changes memory only; WriteThrough is what carries a debit to
// DCR.DAT before the matching credit.
void SetBalance(Balance b, int32_t value) {
  switch (b) {
    case Balance::OnHand: game.daily.moneyOnHand = value; break;
    case Balance::GameBank: game.daily.gameBank = value; break;
    case Balance::LordBank: hostPlayer.setBank(value); break;
  }
}

// Two balances that give the same answer here share one record, so a move between them needs no
// write ahead of the credit.
bool InLord(Balance b) { return b == Balance::LordBank; }

// Between the game and LORD the side that gives is written to its file
// before the side that takes is credited: a node killed between the two
// loses the amount, and no amount is ever in both banks. The game's side is
// DCR.DAT (`before` is its record before the debit), LORD's the caller's
// PLAYER.DAT record. False when the move cannot happen: LORD's record is no
// longer the caller's (LORD was reset during the visit), so LORD's side can
// neither give nor take.
bool WriteThrough(Balance source, const DailyRecord& before) {
  // Tested before either write, so a refusal leaves both files as they were and RunMoneyScreen has
  // only memory to put back.
  if (!hostRecordLoaded) return false;
  if (InLord(source)) return SaveHostPlayerThrough();
  // There is no result to pass on: a failed write stops the program, so reaching the next line
  // means that the debit is stored.
  WriteDailyRecordThrough(before);
  return true;
}

// One line of the clerk's text; the alias, when marked, sits between head and tail.
struct ClerkLine {
  // The views point at string literals, which last as long as the program, so the tables hold them
  // without copies. A line without the alias is `head` alone, because `tail` is then empty.
  std::string_view head;
  bool alias = false;
  std::string_view tail = {};
};

// What sets the four money screens apart; the frame is the same for all.
struct MoneyScreen {
  // Refers to one of the arrays below without owning it; an array given here must outlive the
  // screen, as those at namespace scope do.
  std::span<const ClerkLine> lines;  // title, rule, blank line, clerk's text
  Balance source;
  Balance destination;
  bool levelCeiling;  // level x 1000 bounds one action
  // Row 11 is drawn twice, with this label when the screen opens and with the next one after the
  // move. Row 13 uses the same label both times.
  std::string_view row11Before;
  std::string_view row11After;
  // Chosen apart from source and destination: withdrawing from LORD shows the receiving bank on
  // row 11 and the paying one on row 13.
  Balance row11Shows;
  std::string_view row13;
  Balance row13Shows;
  std::string_view row15;  // followed by the ceiling, or the source when there is none
  std::string_view question;
  // The column just behind the question. Without its colour codes the deposit question shows 35
  // characters, which gives 36; "withdraw" is one letter longer than "deposit", which gives 37.
  int answerColumn;
};

// Written from the top of the cleared screen, these nine lines fill rows 1 to 9. Row 11 holds the
// first balance, so a longer text would run into it.
constexpr ClerkLine kDepositLines[] = {
    {"`%Depositing in `$Deedcroft `%Bank"},
    {"`9=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-="},
    {" "},
    {"`!Well hello `%", true, "`! We here at the bank hope"},
    {"to serve you as quickly as possible. The `$advantages `!of"},
    {"depositing your money in the `%Deedcroft Bank `!will let "},
    {"you store your money in case you are put in `$Jail `!. As"},
    {"you might know it takes all but $1000 of your on hand money"},
    {"to make `#BAIL."},
};
constexpr ClerkLine kTransferLines[] = {
    {"`%Transfering to `4LORD `%Bank"},
    {"`9=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-="},
    {" "},
    {"`!Thanks `%", true, "`! for using the `$Deedcroft Bank `!."},
    {"We try to serve our customers promply and curteously. You may"},
    {"only transfer `%$1000 `!GOLD for every level in the `4Realm `!that"},
    {"you have reached. The money will be promptly transfered to `4LORD"},
    {"`!as you desired `%", true},
};
constexpr ClerkLine kHostWithdrawLines[] = {
    {"`%Withdrawing from `4LORD `%Bank"},
    {"`9=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-="},
    {" "},
    {"`!Thanks `%", true, "`! for using the `$Deedcroft Bank `!."},
    {"We try to serve our customers promply and curteously. You may"},
    {"only `$withdraw `%$1000 `!GOLD for every level in the `4Realm `!that"},
    {"you have reached. The money will be promptly transfered to `$Deedcroft"},
    {"`!as you desired `%", true},
};
constexpr ClerkLine kWithdrawLines[] = {
    {"`%Withdrawing from `$Deedcroft `%Bank"},
    {"`9=-=-=-=-=-=-=-=--=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-="},
    {" "},
    {"`!Thanks `%", true, "`! for using the `$Deedcroft Bank `!."},
    {"We try to serve our customers promply and curteously. You may"},
    {"only `$withdraw `!the ammount you have in the `$Deedcroft Bank `!here"},
    {"with us.Be careful though as if you go to `#JAIL `!you will loose all"},
    {"`!but `%$1000`! gold `%", true},
};

// Before the move, the "@" behind "Bank" is a plain character; after it, a colour code.
constexpr std::string_view kGameBankBefore = "`@You have in `$Deedcroft Bank @ :`% $";
constexpr std::string_view kGameBankAfter = "`@You have in `$Deedcroft Bank`@:`% $";
constexpr std::string_view kLordBankRow = "`@You have in the `4LORD Bank `@: `%$";
constexpr std::string_view kAskDeposit = "`#How much do you want to deposit : `%$";
constexpr std::string_view kAskWithdraw = "`#How much do you want to withdraw : `%$";

// Both sides are fields of game.daily, so this move needs no write-through, and the only upper
// bound is the gold on hand.
const MoneyScreen kDepositScreen = {
    kDepositLines, Balance::OnHand, Balance::GameBank, false,
    "`@You have on Hand :`% $", "`@You have on hand :`% $", Balance::OnHand,
    "`@You have in the `$Deedcroft Bank `@: `%$", Balance::GameBank,
    "`#You may deposit `%(if you have it) `#up to : `%$", kAskDeposit, 36};
// The game's bank pays and LORD's is credited, so DCR.DAT is written between the two steps. At
// level 4 one transfer is bounded by 4000, even when the bank holds more.
const MoneyScreen kTransferScreen = {
    kTransferLines, Balance::GameBank, Balance::LordBank, true,
    kGameBankBefore, kGameBankAfter, Balance::GameBank,
    kLordBankRow, Balance::LordBank,
    "`#You may deposit `%(if you have it) `#up to : `%$", kAskDeposit, 36};
// The reverse of the transfer: LORD's record is written with the debit before the game's bank is
// credited, under the same level ceiling.
const MoneyScreen kHostWithdrawScreen = {
    kHostWithdrawLines, Balance::LordBank, Balance::GameBank, true,
    kGameBankBefore, kGameBankAfter, Balance::GameBank,
    kLordBankRow, Balance::LordBank,
    "`#You may withdraw `%(if you have it) `#up to : `%$", kAskWithdraw, 37};
const MoneyScreen kWithdrawScreen = {
    kWithdrawLines, Balance::GameBank, Balance::OnHand, false,
    kGameBankBefore, kGameBankAfter, Balance::GameBank,
    "`@You have in hand : `%$", Balance::OnHand,
    "`#You may withdraw up to : `%$", kAskWithdraw, 37};

void WriteLabelled(std::string_view label, int32_t value) {
  WriteCodes(label);
  WriteNumber(value);
}

// Blanks the first `width` columns and goes back to column 1 for the new text. Without it a
// shorter number would leave old digits standing: 900 drawn over 12000 would end in two stray
// zeros. Anything to the right of `width` stays.
void BlankRow(int row, int width) {
  MoveCursor(1, row);
  WriteCodes(std::string(static_cast<std::size_t>(width), ' '));
  MoveCursor(1, row);
}

// Runs one money action: shows the balances, asks until an amount fits, moves it and shows the
// balances again. The order is debit in memory, write of the paying side when the move crosses
// between game and LORD, then credit. It does not wait for the key its last line asks for;
// VisitBank does.
void RunMoneyScreen(const MoneyScreen& s) {
  ClearScreen();
  for (const ClerkLine& line : s.lines) {
    std::string text(line.head);
    if (line.alias) text += dropInfo.alias;
    text += line.tail;
    WriteCodesLine(text);
  }
  // Counted in 32 bits, since level 40 already gives 40000, more than an int16_t holds. The same
  // value is shown on row 15 and tested below.
  const int32_t ceiling = static_cast<int32_t>(hostPlayer.level()) * 1000;
  MoveCursor(1, 11);
  WriteLabelled(s.row11Before, BalanceOf(s.row11Shows));
  MoveCursor(1, 13);
  WriteLabelled(s.row13, BalanceOf(s.row13Shows));
  MoveCursor(1, 15);
  // With a level ceiling the row shows that ceiling even when the source holds less. At level 5
  // with 1200 in the source it says 5000, while the loop below accepts no more than 1200.
  WriteLabelled(s.row15, s.levelCeiling ? ceiling : BalanceOf(s.source));
  MoveCursor(1, 16);
  WriteCodes(s.question);

  int32_t amount = 0;
  for (;;) {
    InputNumber(amount);
    // Back to the start of the answer, so that after an amount that does not fit the next attempt
    // is typed in the same place.
    MoveCursor(s.answerColumn, 16);
    // 0 always lets the caller out: with a negative balance or ceiling no
    // other amount fits the bounds, and the screen would never end.
    if (amount == 0) break;
    // A negative amount is refused because it would turn the move round and take from the
    // destination. With 5000 in the source at level 2, 2500 passes the balance test but not the
    // ceiling of 2000, and the question stays open.
    bool fits = amount >= 0 && amount <= BalanceOf(s.source) && (!s.levelCeiling || amount <= ceiling);
    if (fits) break;
  }

  // Both sides are copied before the debit. `before` also goes to WriteThrough, which needs the
  // record as it stood before payment.
  const DailyRecord before = game.daily;
  const int32_t lordBefore = hostPlayer.bank();
  SetBalance(s.source, Add32(BalanceOf(s.source), -static_cast<int64_t>(amount)));
  // The tests stop at the first true one, so WriteThrough runs only for a real amount that crosses
  // between game and LORD. Moving 500 from the game's bank to LORD first stores DCR.DAT with 500
  // less, and only then adds 500 to LORD's balance.
  if (amount == 0 || InLord(s.source) == InLord(s.destination) || WriteThrough(s.source, before)) {
    SetBalance(s.destination, Add32(BalanceOf(s.destination), amount));
  } else {
    // Taken back: the screen goes on as for an amount of 0.
    game.daily = before;
    // Both sides are restored whichever one paid; for the side that was not debited this sets the
    // value it already has.
    hostPlayer.setBank(lordBefore);
  }

  // The rows are filled from the balances as they now stand, so after a refused move the old
  // amounts appear again.
  BlankRow(11, 40);
  WriteLabelled(s.row11After, BalanceOf(s.row11Shows));
  BlankRow(13, 62);
  WriteLabelled(s.row13, BalanceOf(s.row13Shows));

  MoveCursor(1, 19);
  WriteCodesLine("`!Thanks `%" + dropInfo.alias + " `!for your `#Patronage");
  WriteCodes("`0$$$$$$ `%Press a Key`0 $$$$$$");
}

}  // namespace

// Draws the square, takes one key and runs at most one action. Any key other than the five letters
// ends the choice with a message; the question is not asked twice in one landing.
void VisitBank() {
  ClearScreen();
  DrawSquareCard();
  DrawArt(kBankPicture);

  WriteAt(1, 9, "`$Deedcroft BANK");
  WriteAt(5, 10, "`$: `%$");
  WriteNumber(game.daily.gameBank);
  WriteAt(1, 11, "`$Gold on Hand : `%$");
  WriteNumber(game.daily.moneyOnHand);
  WriteAt(1, 12, "`$Gold in `4LORD : `%$");
  WriteNumber(hostPlayer.bank());
  WriteTextsAt(kBankTexts);
  WriteAt(35, 17, "`!Name of Account Holder : `%");
  WriteCodes(game.daily.realName);
  WriteAt(35, 18, "`4LORD `!Alias : `%");
  WriteCodes(dropInfo.alias);
  WriteAt(2, 20, "`!What would you like to do `%" + dropInfo.alias + "`# [ `%D`@,`%T`@,`%L");
  WriteCodes("`@,`%W`@,`%B`# ] `!? ");

  // The money screens clear this picture and draw balances of their own, so the amounts written
  // above need no update after an action.
  switch (GetKey()) {
    case 'D': case 'd': BankDeposit(); break;
    case 'T': case 't': BankTransferToHost(); break;
    case 'L': case 'l': BankWithdrawFromHost(); break;
    case 'W': case 'w': BankWithdraw(); break;
    case 'B': case 'b': OfferLotteryTicket(); break;
    default: WriteCodesLine("Invalid choice. Try again later..."); break;
  }
  // Shared by every branch: it is the key press the money screens ask for, and it keeps the
  // message about an invalid choice on the screen until it has been read.
  WaitKey();
}

// These four differ only in the table they pass; a change to the steps of a move belongs in
// RunMoneyScreen and reaches all of them.
void BankDeposit() { RunMoneyScreen(kDepositScreen); }
void BankTransferToHost() { RunMoneyScreen(kTransferScreen); }
void BankWithdrawFromHost() { RunMoneyScreen(kHostWithdrawScreen); }
void BankWithdraw() { RunMoneyScreen(kWithdrawScreen); }
