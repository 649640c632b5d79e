// The dungeon square: a monster of LORD's LENEMY.DAT, picked by the caller's
// level, to fight or to run from.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/le.h"
#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "game/squares/square_math.h"
#include "game/squares/square_screen.h"
#include "game/squares/squares.h"
#include "platform/dosfile.h"
#include "platform/platform.h"
#include "platform/program.h"

// One monster is shared by the whole fight. LoadMonster fills it, ExchangeBlows lowers its hit
// points in place, and FightOutcome reads its gold and experience, so a new fight needs a fresh
// LoadMonster first.
MonsterRecord monster;

namespace {

// Byte offsets in the record, where each text takes a length byte plus its room: 1 + 64 puts the
// gold at 65, four bytes more put the weapon at 69, and 69 + 1 + 60 gives 130. The last field ends
// at 138.
constexpr std::size_t kName = 0, kGold = 65, kWeapon = 69, kExperience = 130, kHitPoints = 134;

// Steps going down between stone walls, and the word DUNGEON.
constexpr ArtRow kDungeonPicture[] = {
    {3, 2, Art<64>("▓▓▓▓▓▓▓▓▓▓▌▄▄▄▐▓▓▓▓▓▓▓▓▓▓"),
     "8888888888777778888888888"},
    {3, 3, Art<64>("▓▓▓▓▓▓▓▓▓▌─────▐▓▓▓▓▓▓▓▓▓"),
     "8888888887888887888888888"},
    {3, 4, Art<64>("▓▓▓▓▓▓▓▓▌▄▄▄▄▄▄▄▐▓▓▓▓▓▓▓▓"),
     "8888888877777777788888888"},
    {3, 5, Art<64>("▓▓▓▓▓▓▓▌─────────▐▓▓▓▓▓▓▓"),
     "8888888788888888878888888"},
    {3, 6, Art<64>("▓▓▓▓▓▓▌▄▄▄▄▄▄▄▄▄▄▄▐▓▓▓▓▓▓"),
     "8888887777777777777888888"},
    {3, 7, Art<64>("▓▓▓▓▓▌─────────────▐▓▓▓▓▓"),
     "8888878888888888888788888"},
    {3, 8, Art<64>("▓▓▓▓▌▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▐▓▓▓▓"),
     "8888777777777777777778888"},
    {3, 9, Art<64>("▓▓▓▌─────────────────▐▓▓▓"),
     "8887888888888888888887888"},
    {3, 10, Art<64>("▓▓▌▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▐▓▓"),
     "8877777777777777777777788"},
    {3, 11, Art<64>("▓▌─────────────────────▐▓"),
     "8788888888888888888888878"},
    {3, 12, Art<64>("▌▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▐"),
     "7777777777777777777777777"},
    {3, 13, Art<64>("─────────────────────────"),
     "8888888888888888888888888"},
    {31, 2, Art<64>("╦═╗ ╦ ╦ ╔╗╦ ╔══ ╔══ ╔═╗ ╔╗╦"),
     "fff.f.f.fff.fff.fff.fff.fff"},
    {31, 3, Art<64>("║ ║ ║ ║ ║║║ ║╔╗ ╠═  ║ ║ ║║║"),
     "7.7.7.7.777.777.77..7.7.777"},
    {31, 4, Art<64>("╩═╝ ╚═╝ ╩╚╝ ╚═╝ ╚══ ╚═╝ ╩╚╝"),
     "888.888.888.888.888.888.888"},
    {30, 5, Art<64>("═════════Deedcroft═══════════"),
     "888888888eeeeeeeee88888888888"},
};
static_assert(ArtRowsMatch(kDungeonPicture));

constexpr TextAt kDescentTexts[] = {
    {31, 7, "`!You descend the steps one by"},
    {31, 8, "`!one. You can feel evil lurking"},
    {31, 9, "`!below. With each step you pause"},
    {31, 10, "`!in case you have to jolt into"},
    {31, 11, "`!combat !!!!"},
};

constexpr std::string_view kYourHitPoints = "`!Your Hitpoints : `%";
constexpr std::string_view kMonsterHitPoints = " Hitpoints : `%";
constexpr int kNumberWidth = 11;  // "-2147483648"
constexpr int kBlankFigure = 10;

// Cells left for a field written at `column` behind `prefix`, with `after`
// cells still to follow on the row.
int RoomAfter(int column, std::string_view prefix, int after) {
  // At column 31 there are 79 - 31 + 1 = 49 cells. "SUDDENLY a " takes 11 and " Jumps Out" 10,
  // which leaves 28 for the name. Labels that already fill the row give 0, not a negative room.
  return std::max(0, kLastTextColumn - column + 1 - ShownWidth(prefix) - after);
}

// The record keeps the name as it came from the file; control bytes and cursor jumps are taken out
// here, on the way to the screen.
std::string MonsterName(int room) { return ShownField(monster.monsterName, room); }

// The blows scale with the level; below 1 they would never end the fight.
int16_t BlowLevel() { return std::max<int16_t>(hostPlayer.level(), 1); }

// The name must come in already cut by MonsterName, as ExchangeBlows uses the width of the same
// string to find the figure on row 5.
void WriteMonsterHitPoints(const std::string& name) {
  MoveCursor(1, 5);
  WriteCodes("`!");
  WriteCodes(name);
  WriteCodes(kMonsterHitPoints);
  WriteNumber(monster.monsterHitPoints);
}

}  // namespace

void DecodeMonsterRecord(const uint8_t* bytes, MonsterRecord& record) {
  record.monsterName = GetPString(bytes + kName, kMonsterNameRoom);
  record.monsterGold = GetI32(bytes + kGold);
  record.weaponName = GetPString(bytes + kWeapon, kWeaponNameRoom);
  record.monsterExperience = GetI32(bytes + kExperience);
  record.monsterHitPoints = GetI32(bytes + kHitPoints);
}

// Uses the same offsets and rooms as DecodeMonsterRecord, so a change to the layout has to be made
// in both.
void EncodeMonsterRecord(const MonsterRecord& record, uint8_t* bytes) {
  PutPString(bytes + kName, kMonsterNameRoom, record.monsterName);
  PutI32(bytes + kGold, record.monsterGold);
  PutPString(bytes + kWeapon, kWeaponNameRoom, record.weaponName);
  PutI32(bytes + kExperience, record.monsterExperience);
  PutI32(bytes + kHitPoints, record.monsterHitPoints);
}

// Level L draws from records 10L + 1 to 10L + 11, so neighbouring levels share one record: level 1
// reaches 11 to 21 and level 2 starts at 21.
void LoadMonster() {
  platform->Randomize();
  const int k = static_cast<int>(platform->Random(11)) + 1;
  int16_t n = Wrap16(10 * static_cast<int32_t>(hostPlayer.level()) + k);
  // Level 0 with a draw of 1, or a negative level, would give 1 or less. Raising it to 2 also
  // keeps n - 1 from turning into a huge unsigned record number below.
  if (n <= 1) n = 2;

  RecordFile file;
  if (int e = file.Open("LENEMY.DAT", FileAccess::ReadOnly, kMonsterRecordSize))
    RunError(e, "LoadMonster (LENEMY.DAT)");
  uint8_t bytes[kMonsterRecordSize];
  // Records are counted from 0 here, so monster 34 is sought as 33. A failed seek skips the read,
  // and its error is kept until the file has been closed.
  int e = file.Seek(static_cast<uint32_t>(n - 1));
  if (e == 0) e = file.Read(bytes);
  file.Close();
  if (e) RunError(e, "LoadMonster (LENEMY.DAT)");
  DecodeMonsterRecord(bytes, monster);
}

// The monster is loaded before the screen is cleared, since the texts and the room for the names
// depend on it. One key decides: A fights to the end, R shows the parting text, and another key
// leaves at once.
void VisitDungeon() {
  LoadMonster();
  ClearScreen();
  DrawArt(kDungeonPicture);
  WriteTextsAt(kDescentTexts);

  constexpr std::string_view kSuddenly = "`7SUDDENLY a `%";
  constexpr std::string_view kJumpsOut = " `7Jumps Out";
  WriteAt(31, 13, kSuddenly);
  WriteCodes(MonsterName(RoomAfter(31, kSuddenly, ShownWidth(kJumpsOut))));
  WriteCodes(kJumpsOut);
  constexpr std::string_view kAttacksWith = "`7and attacks with its `%";
  WriteAt(31, 14, kAttacksWith);
  WriteCodes(ShownField(monster.weaponName, RoomAfter(31, kAttacksWith, 0)));
  WriteAt(31, 15, kYourHitPoints);
  WriteNumber(hostPlayer.hitPoints());
  constexpr std::string_view kMonsterColon = " : `%";
  WriteAt(31, 16, "`!");
  WriteCodes(MonsterName(RoomAfter(31, kMonsterColon, kNumberWidth)));
  WriteCodes(kMonsterColon);
  WriteNumber(monster.monsterHitPoints);
  WriteAt(31, 17, "`0What do you do `2[`#A`2]ttack `7/ `2[`#R`2]un `0?");
  WriteAt(31, 18, "`7Your `%CHOICE " + dropInfo.alias + " `7: ");

  switch (GetKey()) {
    case 'A':
    case 'a':
      do {
        // At least one round is fought, even if the record holds no hit points. ExchangeBlows
        // calls FightOutcome itself on the same condition that ends this loop, so the two tests
        // must stay alike.
        ExchangeBlows();
      } while (hostPlayer.hitPoints() > 0 && monster.monsterHitPoints > 0);
      break;
    case 'R':
    case 'r': RunFromMonster(); break;
    default: break;  // the monster is gone
  }
}

// Both blows are rolled before the key is read and both land in the same round, so both sides can
// fall together. At level 4, rolls of 15 and 10 take 60 from the monster and 40 from the caller.
void ExchangeBlows() {
  platform->Randomize();
  const int r1 = static_cast<int>(platform->Random(20)) + 1;
  const int r2 = static_cast<int>(platform->Random(15)) + 1;
  const int16_t level = BlowLevel();
  const int16_t playerBlow = Wrap16(r1 * level);
  const int16_t monsterBlow = Wrap16(r2 * level);

  ClearScreen();
  WriteCodesLine("`%Attack in the Dungeon");
  WriteCodesLine("`7=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=");
  // Cut once for both drawings of row 5: 79 cells less 13 for the label and 11 for the longest
  // number leave 55 for the name.
  const std::string name = MonsterName(RoomAfter(1, kMonsterHitPoints, kNumberWidth));
  WriteAt(1, 4, kYourHitPoints);
  WriteNumber(hostPlayer.hitPoints());
  WriteMonsterHitPoints(name);
  WriteAt(1, 7, "`%" + dropInfo.alias + " `0you [`#A`0]ttack");
  WaitKey();  // whichever key it is, the caller attacks

  hostPlayer.setHitPoints(Add16(hostPlayer.hitPoints(), -monsterBlow));
  monster.monsterHitPoints = Add32(monster.monsterHitPoints, -playerBlow);

  // The old figure is blanked first because a shorter one would leave digits behind: 95 written
  // over 100 would read 950. The caller's figure starts at column 18, after the 17 cells of its
  // label.
  const std::string blank(kBlankFigure, ' ');
  MoveCursor(1 + ShownWidth(kYourHitPoints), 4);
  WriteCodes(blank);
  WriteAt(1, 4, kYourHitPoints);
  WriteNumber(hostPlayer.hitPoints());
  MoveCursor(1 + ShownWidth(name) + ShownWidth(kMonsterHitPoints), 5);
  WriteCodes(blank);
  WriteMonsterHitPoints(name);

  if (hostPlayer.hitPoints() <= 0 || monster.monsterHitPoints <= 0) FightOutcome();
}

// Expects at least one side at 0 or below. It tests only the caller's hit points and takes
// everything else as a win.
void FightOutcome() {
  WriteCodesLine(" ");
  if (hostPlayer.hitPoints() <= 0) {
    // A fall on both sides counts as the caller's.
    constexpr std::string_view kKilled = "`4You have been KILLED by the `%";
    WriteCodesLine(std::string(kKilled) + MonsterName(RoomAfter(1, kKilled, 0)));
    WriteCodesLine("`2You can come back and try again tomorrow `%" + dropInfo.alias);
    WriteCodesLine("`0$$$ `!Press `%Key `0$$$");
    WaitKey();
    // Set before StopProgram, so that the caller leaves with 1 hit point and not with the zero or
    // negative figure of the last blow.
    hostPlayer.setHitPoints(1);
    StopProgram(0);
  }
  constexpr std::string_view kKilledIt = "`!You have killed the `%";
  // The room kept back is for the space and the alias that end the line: with an alias of 8 cells,
  // 79 - 20 - 9 leaves 50 for the name.
  WriteCodesLine(std::string(kKilledIt) + MonsterName(RoomAfter(1, kKilledIt, 1 + ShownWidth(dropInfo.alias))) + " " +
                 dropInfo.alias);
  WriteCodes("`7You `%GAIN ");
  WriteNumber(monster.monsterGold);
  WriteCodes(" GOLD `7and `%");
  WriteNumber(monster.monsterExperience);
  WriteCodes(" EXPERIENCE `7for your battle");
  WriteCodesLine(" ");
  WriteCodesLine("`7< Press a Key >");
  WaitKey();
  hostPlayer.setExperience(Add32(hostPlayer.experience(), monster.monsterExperience));
  hostPlayer.setGold(Add32(hostPlayer.gold(), monster.monsterGold));
}

// Changes neither the caller nor the monster; the next LoadMonster overwrites the one left behind.
void RunFromMonster() {
  WriteAt(31, 19, "`!A `%WISE `!choice `%" + dropInfo.alias);
  constexpr std::string_view kFeeble = "`!you were to `%Feeble `!for the `%";
  WriteAt(31, 20, std::string(kFeeble) + MonsterName(RoomAfter(31, kFeeble, 0)));
  WriteAt(31, 21, "`7< Press a key>");
  WaitKey();
}
