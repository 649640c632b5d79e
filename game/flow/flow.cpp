// The module's main sequence, the title and rules screens and the game's
// exit handler.
#include "game/flow/flow.h"

#include <cctype>
#include <iterator>
#include <string>

#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "game/flow/art_text.h"
#include "game/flow/board.h"
#include "game/flow/game_state.h"
#include "game/records/daily_file.h"
#include "game/records/maintenance.h"
#include "platform/dosfile.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace {

// Title picture, rows 1 to 22: the knight's horse with its red caparison,
// the lance and the banner carrying the logo.
constexpr ArtText<128> kTitleArt[] = {
    Art("                       `8▄             `$█"),
    Art("                      `8▄▀▄ ▄█         `$█"),
    Art("                     `8█   █▀ ▀`7▄       `$█"),
    Art("                  `8▄▄▀        ▀▄`7▀▄    `$█"),
    Art("                `8▄▀             ▀▄`7█   `$█"),
    Art("              `8▄▀     `7▀▀▀        `8▀▄`7█▄ `$█"),
    Art("            `8▄▀                   █ `7█ `$█"),
    Art("           `8█                      █`7█ `$█"),
    Art("          `8█                       █`7▄█`$█`%▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄"),
    Art("          `8█ `7▄▄                    `8█ `7█`$█`%█                 █"),
    Art("          `8█      ▄▄▄▄`@████████████ `8█  `$█`%█                 █"),
    Art("           `8█▄▄▄▀▀   `@▄████████████ `8█  `$█`%█ `9▄▄▀▀▄           `%█"),
    Art("              `8▀▀▀▄▄ `@█████████████ `8█  `$█`%█  `9█  ▀▄          `%█     `9▄"),
    Art("                  `8▀▄`@██████████████   `$█`%█  `9█   █          `%█     `9█"),
    Art("                   `8█`@██████████████ `%████  `9█   █ ▄▄   ▄▄  `%█  `9▄▄ █"),
    Art("  `%▄▄▄▄▄▄▄▄▄        `@███████████████ `%████  `9█   ██  █ █  █ `%█ `9█  ▀█"),
    Art("  `%█   █   █        `@███████████████ `%████  `9█   ██▀▀▀ █▀▀▀ `%█ `9█   █"),
    Art("  `%█▄▄▄█▄▄▄█       `@▄███████████████   `$█`%█  `9█  █ █    █    `%█ `9█   █"),
    Art("  `%█   █   █       `@████████████████   `$█`%█  `9█▄▀   ▀▀▀  ▀▀▀ `%█  `9▀▀▀█ `%croft"),
    Art("   `%█  █  █        `@█████████████████  `$█`%█ `9▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄"),
    Art("    `%▀▄█▄▀        `@▄█████████████████  `$█`%█                 █"),
    Art("     `%▀▄▀         `@▀██▀██▀██▀██▀██▀██  `$█`%▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀"),
};
// ShowTitle writes the picture from the top with no cursor moves, while the texts over it have
// fixed rows. An added or dropped line would shift the picture under them.
static_assert(std::size(kTitleArt) == 22, "the title fills rows 1 to 22");

// A text laid over the title picture at a fixed cell, independent of the line by line writing of
// the picture itself.
struct PlacedText {
  int column;
  int row;
  ArtText<32> text;
};

// Each text begins with its own colour code, so ShowTitle sets no colour before writing them.
constexpr PlacedText kTitleTexts[] = {
    {50, 6, Art<32>("`#Qui`5ll`%fen `#Sof`5tw`%are")},
    {55, 7, Art<32>("`%Presents.`7.`8.`1.`9.")},
    {59, 12, Art<32>("`8Version 1.8")},
};

// The dollar sign, drawn in light green over the picture.
constexpr PlacedText kDollarSign[] = {
    {6, 2, Art<32>("▌▐")},   {6, 3, Art<32>("▄▄")},     {4, 4, Art<32>("▄▀  ▀▄")},
    {4, 5, Art<32>("█ ▌▐")}, {5, 6, Art<32>("▀▄▄")},    {6, 7, Art<32>("▌▐▀▄")},
    {4, 8, Art<32>("▀▄  ▄▀")}, {6, 9, Art<32>("▀▀")},   {6, 10, Art<32>("▌▐")},
};

// Shown by OfferRules to a caller who declines the rules.
constexpr const char* kOtherAddOns[] = {
    "`#More `4LORD `#add-ons from `%Quillfen Software`#:",
    "`9  Wyvernwatch Tower   `!climb the tower and face what nests at the top",
    "`9  The Tinker's Caravan `!barter trinkets with a travelling tinker",
    "`9  Mirelight Marsh     `!row the marsh by lantern light for lost coin",
};

constexpr const char* kRuleLine = "`9=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=--=-=-=-=-=-=-=-==-=";

// Ready-made text for the second rules page. The costs and rents repeat those in kCatalogue, 1500
// and 430 for the first property for instance, and nothing ties the two together, so a changed
// price has to be entered in both places.
constexpr const char* kPropertyValueRows[] = {
    "`# Barak's Outhouse       `$$ `%1500             `$$ `%430",
    "`# Castle Stable          `$$ `%2100             `$$ `%520",
    "`# Lords Keep             `$$ `%3100             `$$ `%425",
    "`# Forest Cave            `$$ `%4000             `$$ `%375",
    "`# Mystic Circle          `$$ `%4900             `$$ `%415",
    "`# Wishing Well           `$$ `%5100             `$$ `%510",
    "`# Turgon's Tavern        `$$ `%5845             `$$ `%455",
    "`# County Stables         `$$ `%7950             `$$ `%345",
    "`# Fairy Glenn            `$$ `%9045             `$$ `%560",
    "`# Sparhawks Store        `$$ `%10100            `$$ `%565",
    "`# Violets House          `$$ `%10565            `$$ `%650",
    "`# The Inn                `$$ `%11000            `$$ `%735",
};

}  // namespace

// Brings the visit up in order: the door first, then the exit handler, the player and day records,
// the screens, and last the board. Each step counts on the ones before it, so new work belongs
// after whatever it reads.
void RunGame(int argc, char** argv) {
  // Name and version are filled in before StartDoor, so they are already in place when the door
  // layer starts.
  door.programName = kProgramName;
  door.programVersion = kProgramVersion;
  SetDoorArguments(argc, argv);
  StartDoor();
  // What a node killed while replacing a file left: this node's own drop
  // file at once (no other node writes it), the shared date file once old.
  RemoveLeftoverTemporaries({{doorPaths.dropFile, 0}, {kDateFile, kSharedLeftoverSeconds}});
  // The chain takes each handler out before running it, so the door
  // layer's exit step still follows the game's, even after a stop inside it.
  InstallExitHandler(GameExitHandler);
  game.scanCount = 0;
  game.rollsTaken = 0;
  game.landedSquare = 0;
  game.passStart = 0;
  // The exit handler is in place by now, so a stop during this or a later step still goes through
  // FinishVisit. Its checks on what has been loaded keep a half-started visit from writing records
  // it does not hold.
  LoadHostPlayer();
  // Taken before the day checks and narrowed to the 16 bits that game.today holds.
  game.today = static_cast<uint16_t>(platform->Today().day);
  WeeklyCheck();
  // Comes before RegisterVisit, which goes by what this search of DCR.DAT found.
  CheckVisitDay();
  RegisterVisit();
  ShowTitle();
  OfferRules();
  // Does not return, which is what lets RunGame be declared noreturn. The closing work is
  // therefore in the exit handler, and a line added below this one would not run.
  PlayBoard();
}

// Paints in layers: the picture first, then the texts and the dollar sign over it. Drawn in
// another order, the picture would cover them.
void ShowTitle() {
  ClearScreen();
  for (const auto& line : kTitleArt) WriteCodesLine(line);
  for (const auto& t : kTitleTexts) {
    MoveCursor(t.column, t.row);
    WriteCodes(t.text);
  }
  // The dollar sign's strokes have no colour codes, and the text before them leaves its own colour
  // set, so light green is chosen here.
  SetForeground(10);
  for (const auto& t : kDollarSign) {
    MoveCursor(t.column, t.row);
    WriteCodes(t.text);
  }
  MoveCursor(59, 22);
  WriteCodes("`9< Tap a Key >");
  WaitKey();
}

// Asks whether to show the rules and accepts only Y or N, in either case; Enter or another key
// just makes it wait again. Both answers lead back to RunGame and on to the board, so N skips the
// rules and not the game.
void OfferRules() {
  ClearScreen();
  MoveCursor(1, 3);
  WriteCodes("`%" + dropInfo.alias + "`! DO YOU WANT TO SEE THE RULES !!! `#[`@Y`#/`@N`#] `!: ");
  char key = 0;
  do {
    // toupper is defined only for unsigned char values and EOF. Where char is signed, a key above
    // 127 would be negative without the inner cast.
    key = static_cast<char>(std::toupper(static_cast<unsigned char>(GetKey())));
  } while (key != 'Y' && key != 'N');
  if (key == 'Y') {
    ShowRules();
    return;
  }
  // The thanks read like a farewell, but play begins after the key press.
  ClearScreen();
  WriteCodesLine(" ");
  WriteCodesLine("`!OK well thanks for playing `9Deed`%croft");
  for (const char* line : kOtherAddOns) WriteCodesLine(line);
  WriteCodesLine(" ");
  WriteCodes("`0$$$ `%Press`! a Key `0$$$");
  WaitKey();
}

// Shows the rules on two screens, each held until a key is pressed so that the first is not
// cleared unread.
void ShowRules() {
  ClearScreen();
  WriteCodesLine("`%   The Rules of `9Deed`%croft");
  WriteCodesLine(kRuleLine);
  WriteCodesLine(" ");
  // The figures in these rules, such as 7 days, 3 rolls or 70%, are only words on the screen.
  // Changing one here does not change play, and a change in play has to be carried over here by
  // hand.
  WriteCodesLine("`#1. `!Property ownership will be reset every `%7 `!days to");
  WriteCodesLine("`#   `!enable more than one person to always own the same");
  WriteCodesLine("   property. Spend your money wisely and use the bank if");
  WriteCodesLine("   land on it");
  WriteCodesLine("`#2. `!You have `$3 `!rolls of the dice per day unless you get");
  WriteCodesLine("   sent to `4JAIL `!or get killed in a `9monster fight `!in the");
  WriteCodesLine("   dungeon");
  WriteCodesLine("`#3. `%" + dropInfo.alias + "`! you can not use the gold in `4LORD `!to buy");
  WriteCodesLine("   property only the money in `9Deed`%croft `!may be used although");
  WriteCodesLine("   you may transfer money from `4LORD `!when you land on the `@BANK `!");
  WriteCodesLine("   square");
  WriteCodesLine("`#4. `!Rent will be paid to you into `4LORD `!itself and you will get");
  WriteCodesLine("   a message from the bank about the amount and who rented from you");
  WriteCodesLine("   You will also pay yourself `%rent `!if you land on your property. Just");
  WriteCodesLine("   another way to give you a little `0cash `!in `4LORD `%:-)");
  WriteCodesLine("`#5. `!You have a `%70% `!chance of not going to `4JAIL `!when you land");
  WriteCodesLine("   on the jail square because the `#jail `!was full. The other `%30% `!your");
  WriteCodesLine("   turn will be ended for the day and all but `$1000 `!gold will be taken");
  WriteCodesLine(" ");
  WriteCodes("`0$$$ `%Press a Key `0$$$");
  WaitKey();

  ClearScreen();
  WriteCodesLine("`%   The Rules of `9Deed`%croft `$PROPERTY VALUES");
  WriteCodesLine(kRuleLine);
  WriteCodesLine(" ");
  WriteCodesLine("`%      Name               Cost              Rent");
  WriteCodesLine("`@     -------          ----------          -------");
  for (const char* row : kPropertyValueRows) WriteCodesLine(row);
  WriteCodesLine(" ");
  WriteCodes("`0$$$ `%Press a Key `0$$$");
  WaitKey();
}

// Has the plain form without arguments that RunGame hands to InstallExitHandler; the work itself
// is in FinishVisit.
void GameExitHandler() { FinishVisit(); }

// Ends the visit by saving first and saying goodbye second. Writing to the caller can fail when
// the line has dropped, and by then both records have had their turn.
void FinishVisit() {
  // False when the program stops before the player was loaded; saving then would write a record
  // that was never read.
  if (hostRecordLoaded) SaveHostPlayer();
  // Writes nothing until the caller's own record is held (records code).
  StoreDailyRecord();
  ClearScreen();
  SetForeground(15);
  MoveCursor(20, 10);
  WriteCodesLine("Thanks for using `0Deedcroft !!!");
  // Leaves the farewell on the screen for a moment before the door layer's own exit step follows.
  Pause(500);
}
