/*
 * Drives VisitBank with scripted keys and checks the money, the player file and the picture the
 * caller gets. A test fills a SquareStart with balances and keys, hands it to RunSquare with a
 * LordDir, and reads the outcome from the SquareRun that comes back. Two tables feed the
 * parameterised tests, which write PLAYER.DAT before the run and look at it again afterwards. The
 * screen tests replay the line output through a TermScreen, so text and colours are checked where
 * they end up after overwriting.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "game/squares/squares.h"
#include "tests/squares/square_case.h"
#include "tests/support/term_screen.h"

namespace {

// One visit as balances before, keys, and balances after. Money only changes place, so the three
// wanted balances add up to the three starting ones; a new row should keep that sum. DepositAll,
// for example, has 7100 before and after.
struct BankCase {
  const char* name;
  int16_t level;
  int32_t onHand, gameBank, lordBank;
  // A carriage return ends an amount, and a refused amount needs another one behind it or the
  // visit stays at the prompt. In "D5001\r0\rx" 5001 is more than the 5000 on hand, 0 is accepted
  // and x ends the visit. In "D100\rxD200\r" the x has already ended it, so the 200 is never
  // deposited.
  std::string keys;  // the action key, the amounts typed, then the key VisitBank waits for
  int32_t wantOnHand, wantGameBank, wantLordBank;
};

// Level 3 gives a ceiling of 3000 for T and L.
const BankCase kBankCases[] = {
    {"DepositZeroMovesNothing", 3, 5000, 100, 2000, "D0\rx", 5000, 100, 2000},
    {"DepositAll", 3, 5000, 100, 2000, "D5000\rx", 0, 5100, 2000},
    {"DepositAboveOnHandIsAskedAgain", 3, 5000, 100, 2000, "D5001\r0\rx", 5000, 100, 2000},
    {"DepositNegativeIsAskedAgain", 3, 5000, 100, 2000, "D-5\r0\rx", 5000, 100, 2000},
    {"DepositTextCountsAsZero", 3, 5000, 100, 2000, "dabc\rx", 5000, 100, 2000},
    {"DepositAfterRefusalTakesTheNextAmount", 3, 5000, 100, 2000, "D9999\r250\rx", 4750, 350, 2000},
    {"TransferUpToTheCeiling", 3, 0, 5000, 2000, "T3000\rx", 0, 2000, 5000},
    {"TransferAboveTheCeiling", 3, 0, 5000, 2000, "t3001\r0\rx", 0, 5000, 2000},
    {"TransferBoundedByTheSmallerBalance", 3, 0, 1000, 2000, "T1001\r1000\rx", 0, 0, 3000},
    {"TransferNegative", 3, 0, 5000, 2000, "T-1\r0\rx", 0, 5000, 2000},
    {"TransferAtLevelZeroOnlyZero", 0, 0, 5000, 2000, "T1\r0\rx", 0, 5000, 2000},
    {"HostWithdrawLandsInTheGameBank", 3, 10, 100, 2000, "L2000\rx", 10, 2100, 0},
    {"HostWithdrawAboveLordBank", 3, 10, 100, 2000, "l2001\r0\rx", 10, 100, 2000},
    {"HostWithdrawAboveTheCeiling", 3, 10, 100, 9000, "L3001\r3000\rx", 10, 3100, 6000},
    {"HostWithdrawAtLevelZeroOnlyZero", 0, 10, 100, 2000, "L1\r0\rx", 10, 100, 2000},
    {"WithdrawAll", 3, 10, 700, 2000, "W700\rx", 710, 0, 2000},
    {"WithdrawAboveGameBank", 3, 10, 700, 2000, "w701\r0\rx", 10, 700, 2000},
    {"WithdrawNegative", 3, 10, 700, 2000, "W-700\r0\rx", 10, 700, 2000},
    // With a negative source or ceiling only 0 lets the caller out.
    {"DepositFromNegativeOnHandLeavesWithZero", 3, -100, 100, 2000, "D5\r-5\r0\rx", -100, 100, 2000},
    {"HostWithdrawFromNegativeLordBankLeavesWithZero", 3, 10, 100, -50, "L1\r0\rx", 10, 100, -50},
    {"TransferAtNegativeLevelLeavesWithZero", -2, 0, 5000, 2000, "T1\r0\rx", 0, 5000, 2000},
    {"WithdrawFromNegativeGameBankLeavesWithZero", 3, 10, -1, 2000, "W1\r0\rx", 10, -1, 2000},
    {"OneActionPerLanding", 3, 5000, 100, 2000, "D100\rxD200\r", 4900, 200, 2000},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BankCase. Without it a failure would print the raw bytes of the row.
void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

class BankActions : public ::testing::TestWithParam<BankCase> {};

TEST_P(BankActions, MoveMoneyWithinTheBounds) {
  const BankCase& c = GetParam();
  LordDir dir;
  SquareStart s;
  s.player.level = c.level;
  // LORD's balance starts in the player record, not in a field of SquareStart as the other two do.
  // Level and bank must both be set before WritePlayers, or the file would hold the defaults.
  s.player.bank = c.lordBank;
  s.onHand = c.onHand;
  s.gameBank = c.gameBank;
  s.position = 9;
  s.keys = c.keys;
  dir.WritePlayers({s.player});
  s.prepare = [] { doorPaths.playerFile = "PLAYER.DAT"; };
  SquareRun run = RunSquare(dir.path(), s, VisitBank);
  // Stops the test here, because balances from a visit that never ended would only add misleading
  // failures. The empty check is needed since back() on an empty log is undefined.
  ASSERT_TRUE(run.result.returned) << "the screen did not end; console: "
                                   << (run.result.consoleLog.empty() ? "" : run.result.consoleLog.back());
  EXPECT_EQ(run.values.onHand, c.wantOnHand);
  EXPECT_EQ(run.values.gameBank, c.wantGameBank);
  EXPECT_EQ(run.values.lordBank, c.wantLordBank);
  // Money taken from LORD's bank is on disk before the game's bank has it;
  // every other move reaches PLAYER.DAT only at the end of the visit.
  const bool fromLord = c.keys[0] == 'L' || c.keys[0] == 'l';
  // TransferUpToTheCeiling ends with 5000 in memory but 2000 still on disk, while
  // HostWithdrawLandsInTheGameBank must already have 0 on disk. Where an L amount is refused, both
  // choices give the same number.
  EXPECT_EQ(dir.Player(0).bank(), fromLord ? c.wantLordBank : c.lordBank);
  EXPECT_EQ(run.values.gold, s.player.gold) << "LORD gold on hand is not the bank's";
  EXPECT_TRUE(CallerSaw(run.result, "Patronage"));
}

// The row name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bank, BankActions, ::testing::ValuesIn(kBankCases),
                         [](const auto& info) { return std::string(info.param.name); });

// LORD's record is no longer the caller's: PLAYER.DAT found replaced by a
// new game at the move, or found so earlier in the visit. LORD's bank can
// then neither give nor take: nothing moves, and the screen ends as it does
// for an amount of 0.
struct LostRecordCase {
  const char* name;
  std::string keys;
  bool replacedAtTheMove;  // else lost earlier: nothing is written back to PLAYER.DAT any more
};

// The 2000 asked for is within the level 3 ceiling and within both bank balances set in the test,
// so nothing but the lost record can stop the move.
const LostRecordCase kLostRecordCases[] = {
    {"HostWithdrawOverANewGame", "L2000\rx", true},
    {"HostWithdrawOnceTheRecordIsLost", "L2000\rx", false},
    {"TransferOnceTheRecordIsLost", "T2000\rx", false},
};

void PrintTo(const LostRecordCase& c, std::ostream* os) { *os << c.name; }

class BankWithoutLordRecord : public ::testing::TestWithParam<LostRecordCase> {};

TEST_P(BankWithoutLordRecord, MovesNothingToOrFromLord) {
  const LostRecordCase& c = GetParam();
  LordDir dir;
  SquareStart s;
  s.player.level = 3;
  s.player.bank = 2000;
  s.onHand = 10;
  s.gameBank = 3000;
  s.position = 9;
  s.keys = c.keys;
  dir.WritePlayers({s.player});
  // The different first name makes this record someone else's.
  TestPlayer newcomer;
  newcomer.firstName = "New";
  // A second directory serves only to produce the bytes of another game's PLAYER.DAT; the visit
  // itself runs in dir.
  LordDir newGame;
  newGame.WritePlayers({newcomer});
  // Holds what the file must still contain after the visit, byte for byte: the new game if it was
  // swapped in, otherwise the caller's own untouched record.
  const std::string players = c.replacedAtTheMove ? newGame.Read("PLAYER.DAT") : dir.Read("PLAYER.DAT");
  // Capturing by reference is fine because the captured locals outlive the RunSquare call. The
  // swap is made here, not before RunSquare, so that the caller's own record is in place first.
  s.prepare = [&] {
    doorPaths.playerFile = "PLAYER.DAT";
    if (c.replacedAtTheMove)
      dir.Write("PLAYER.DAT", players);
    else
      hostRecordLoaded = false;
  };
  SquareRun run = RunSquare(dir.path(), s, VisitBank);
  ASSERT_TRUE(run.result.returned);
  EXPECT_EQ(run.values.gameBank, 3000);
  EXPECT_EQ(run.values.lordBank, 2000);
  EXPECT_EQ(run.values.onHand, 10);
  EXPECT_EQ(dir.Read("PLAYER.DAT"), players);
  // Checks both ways: the message must appear when the file was replaced at the move, and must be
  // absent when the record was lost earlier.
  EXPECT_EQ(run.result.ConsoleHas("PLAYER.DAT no longer holds your record! It was not saved."), c.replacedAtTheMove);
  TermScreen term;
  term.Feed(run.result.lineOutput);
  // Both rows must show the starting balances, so the screen may not claim a move that did not
  // happen.
  EXPECT_EQ(term.RowUtf8(11), "You have in Deedcroft Bank: $3000");
  EXPECT_EQ(term.RowUtf8(13), "You have in the LORD Bank : $2000");
  EXPECT_EQ(term.RowUtf8(19), "Thanks Ann for your Patronage");
}

INSTANTIATE_TEST_SUITE_P(Bank, BankWithoutLordRecord, ::testing::ValuesIn(kLostRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The trailing D is the key that ends the visit. It must be swallowed there and not taken as a new
// choice, hence the check that no deposit screen appears.
TEST(Bank, OtherKeysAreInvalidAndTheVisitEndsAfterOneMoreKey) {
  for (std::string key : {"q", "\r"}) {
    LordDir dir;
    SquareStart s;
    s.position = 9;
    s.keys = key + "D";
    SquareRun run = RunSquare(dir.path(), s, VisitBank);
    // The key is printed as a number because a carriage return would garble the message.
    ASSERT_TRUE(run.result.returned) << "key " << static_cast<int>(key[0]);
    EXPECT_TRUE(CallerSaw(run.result, "Invalid choice. Try again later...\r\n"));
    EXPECT_FALSE(CallerSaw(run.result, "Depositing in"));
    EXPECT_EQ(run.values.onHand, 5000);
  }
}

TEST(BankScreen, TextsPictureAndColoursAtTheirPlaces) {
  LordDir dir;
  SquareStart s;
  // Three different amounts, so a balance printed on the wrong row is noticed.
  s.onHand = 1234;
  s.gameBank = 567;
  s.player.bank = 89;
  s.position = 9;
  s.keys = "qx";
  SquareRun run = RunSquare(dir.path(), s, VisitBank);
  ASSERT_TRUE(run.result.returned);
  TermScreen term;
  term.Feed(run.result.lineOutput);
  // Text takes column, row and length, At takes column and row, and both count from 1.
  EXPECT_EQ(term.Text(1, 9, 14), "Deedcroft BANK");
  EXPECT_EQ(term.At(1, 9).fg, 14);
  EXPECT_EQ(term.Text(5, 10, 6), ": $567");
  // The row reads ": $567" from column 5, so column 8 is the first digit; the amount has its own
  // colour.
  EXPECT_EQ(term.At(8, 10).fg, 15);
  EXPECT_EQ(term.Text(1, 11, 20), "Gold on Hand : $1234");
  EXPECT_EQ(term.Text(1, 12, 18), "Gold in LORD : $89");
  EXPECT_EQ(term.At(9, 12).fg, 4);
  EXPECT_EQ(term.Text(1, 14, 29), "<D> Deposit in Deedcroft Bank");
  EXPECT_EQ(term.At(2, 14).fg, 14);
  EXPECT_EQ(term.At(1, 14).fg, 9);
  EXPECT_EQ(term.Text(1, 18, 24), "<B> Buy a Lottery Ticket");
  EXPECT_EQ(term.Text(35, 17, 35), "Name of Account Holder : Ann Archer");
  EXPECT_EQ(term.At(60, 17).fg, 15);
  EXPECT_EQ(term.Text(35, 18, 16), "LORD Alias : Ann");
  // The refusal follows the prompt on the same row; 50 characters reach just into "Invalid".
  EXPECT_EQ(term.Text(2, 20, 50), "What would you like to do Ann [ D,T,L,W,B ] ? Inva");
  EXPECT_EQ(term.At(32, 20).fg, 13);
  EXPECT_EQ(term.At(34, 20).fg, 15);
  EXPECT_EQ(term.At(35, 20).fg, 12);
  // The building: sign, roof, front with bars, pillars on brown.
  EXPECT_EQ(term.Text(41, 1, 14), "Deedcroft BANK");
  EXPECT_EQ(term.At(41, 1).fg, 14);
  EXPECT_EQ(term.At(29, 3).ch, U'▄');
  EXPECT_EQ(term.At(29, 3).fg, 11);
  EXPECT_EQ(term.At(68, 3).fg, 9);
  EXPECT_EQ(term.At(30, 5).ch, U'▐');
  EXPECT_EQ(term.At(30, 5).fg, 8);
  EXPECT_EQ(term.At(29, 5).fg, 9);
  EXPECT_EQ(term.At(30, 11).ch, U'║');
  EXPECT_EQ(term.At(30, 11).fg, 0);
  EXPECT_EQ(term.At(30, 11).bg, 6);
  EXPECT_EQ(term.At(67, 15).ch, U'█');
  EXPECT_EQ(term.At(67, 15).fg, 9);
  // An empty result means the replayed line output and the screen kept by the run agree.
  EXPECT_EQ(CompareScreens(term, run.result.screen, 1, 24), "");
}

TEST(BankScreen, MoneyScreenRewritesBothBalances) {
  LordDir dir;
  SquareStart s;
  s.onHand = 5000;
  s.gameBank = 100;
  s.position = 9;
  // 9000 exceeds the 5000 on hand and is refused; 250 then leaves 4750 on hand and 350 in the
  // bank. Typed over 9000, the digits 250 leave the last 0 standing, so the amount row reads
  // $2500.
  s.keys = "D9000\r250\rx";
  SquareRun run = RunSquare(dir.path(), s, VisitBank);
  ASSERT_TRUE(run.result.returned);
  TermScreen term;
  term.Feed(run.result.lineOutput);
  EXPECT_EQ(term.RowUtf8(1), "Depositing in Deedcroft Bank");
  EXPECT_EQ(term.At(15, 1).fg, 14);
  EXPECT_EQ(term.RowUtf8(4), "Well hello Ann We here at the bank hope");
  EXPECT_EQ(term.RowUtf8(11), "You have on hand : $4750");
  EXPECT_EQ(term.At(1, 11).fg, 12);
  EXPECT_EQ(term.At(21, 11).fg, 15);
  EXPECT_EQ(term.RowUtf8(13), "You have in the Deedcroft Bank : $350");
  // Only the two balances are rewritten after the move; the limit still shows the 5000 from before
  // it.
  EXPECT_EQ(term.RowUtf8(15), "You may deposit (if you have it) up to : $5000");
  // The refused amount is typed over: the second one starts at column 36.
  EXPECT_EQ(term.RowUtf8(16), "How much do you want to deposit : $2500");
  EXPECT_EQ(term.RowUtf8(19), "Thanks Ann for your Patronage");
  EXPECT_EQ(term.RowUtf8(20), "$$$$$$ Press a Key $$$$$$");
  EXPECT_EQ(term.At(1, 20).fg, 10);
  EXPECT_EQ(CompareScreens(term, run.result.screen, 1, 24), "");
}

TEST(BankScreen, GameBankRowCarriesThePlainAtSignBeforeTheMove) {
  LordDir dir;
  SquareStart s;
  s.gameBank = 700;
  s.position = 9;
  s.keys = "W";  // the caller hangs up at the amount
  // The keys end without a carriage return, so no amount is entered and the rows show the screen
  // before any move. Whether the visit returned is deliberately not asserted.
  SquareRun run = RunSquare(dir.path(), s, VisitBank);
  TermScreen term;
  term.Feed(run.result.lineOutput);
  EXPECT_EQ(term.RowUtf8(11), "You have in Deedcroft Bank @ : $700");
  EXPECT_EQ(term.RowUtf8(13), "You have in hand : $5000");
  EXPECT_EQ(term.RowUtf8(15), "You may withdraw up to : $700");
  EXPECT_EQ(term.RowUtf8(16), "How much do you want to withdraw : $");
}

}  // namespace
