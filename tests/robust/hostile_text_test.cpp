// Hostile text in the fields that reach a screen or another player's mail:
// property names, monster names, card lines and aliases carrying colour and
// cursor codes, ESC sequences, control bytes, line ends, Ctrl-Z and 255
// characters. A screen must keep such a field on its own rows, and a rent
// letter must stay one well-formed letter with its code line intact.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/le.h"
#include "door/terminal.h"
#include "game/flow/game_state.h"
#include "platform/program.h"
#include "tests/robust/robust_visit.h"
#include "tests/support/term_screen.h"
#include "tests/support/visit.h"

namespace {
using namespace robust;

std::string Hostile(std::size_t length) {
  static const char* const parts[] = {"`%",   "`*99", "\x1b[2J", "\x1b[99;99H", "\r\n`G99999", "\x1a", "\b\b\b",
                                      "\f",   "`",    "\x07",    "\xff\xfe",    "`b123",       "\t",   "\n\r`G1",
                                      "\x1b[", "8", "\x1b[1;31;44m"};
  std::string s;
  for (std::size_t i = 0; s.size() < length; ++i) s += parts[i % std::size(parts)];
  return s.substr(0, length);
}

// --- Rent letters -------------------------------------------------------

struct LetterCase {
  const char* name;
  std::string property;
  std::string payer;
};

class HostileLetters : public ::testing::TestWithParam<LetterCase> {};

TEST_P(HostileLetters, OneWellFormedLetterPerRentWithItsCodeLine) {
  const LetterCase& c = GetParam();
  LordDir dir;
  dir.Write("MAIL1.DAT", std::string("`2LORD's own letter\r\n\x1a\x1a", 22));
  const std::string before = dir.Read("MAIL1.DAT");
  ChildResult r = RunInChild(dir.path(), nullptr, [&] {
    TestPlayer payer;
    payer.alias = c.payer;
    BeginTestVisit(true, payer);
    currentProperty.propertyName = c.property;
    currentProperty.rent = 430;
    WriteRentLetter(1, LetterForm::Card);
    currentProperty.rent = -25;
    WriteRentLetter(1, LetterForm::Quick);
    WriteRentLetter(1, LetterForm::Card);
  });
  ASSERT_EQ(r.exitCode, 0);
  const std::string after = dir.Read("MAIL1.DAT");
  int letters = 0;
  EXPECT_EQ(CheckMailFile(&before, after, letters), "");
  EXPECT_EQ(letters, 3);
  // The code lines are the letters' last lines, with the amounts of the rents.
  EXPECT_EQ(after.find("\r\n`b430\r"), after.rfind("\r\n`b430\r")) << "one card letter for 430";
  EXPECT_NE(after.find("\r`G-25\r\n"), std::string::npos);
  EXPECT_EQ(after.substr(after.size() - 7), "\r\n`b-25");
  // A name cannot put a line of its own into the letter: no code line but
  // the three the module wrote.
  int codeLines = 0;
  for (std::size_t at = 0; (at = after.find('`', at)) != std::string::npos; ++at)
    if (at > 0 && (after[at - 1] == '\r' || after[at - 1] == '\n') && at + 1 < after.size() &&
        (after[at + 1] == 'G' || after[at + 1] == 'b'))
      ++codeLines;
  EXPECT_EQ(codeLines, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Mail, HostileLetters,
    ::testing::Values(LetterCase{"LineEndsInTheName", "Barak's\r\n`G99999\rOuthouse\x1a", "`!Ann"},
                      LetterCase{"LineEndsInTheAlias", "The Inn", "Ann\r`G5000\n\x1a`b1"},
                      LetterCase{"LongHostileBoth", Hostile(255), Hostile(255)},
                      LetterCase{"EmptyBoth", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Screens --------------------------------------------------------------

struct ScreenCase {
  const char* name;
  std::vector<int> fieldRows;  // the rows the field itself is written on
  const char* keys;
  std::function<void(LordDir&, const std::string& field)> arrange;
  std::function<void()> body;
};

// The caller's screen after the body ran with this field in the files.
struct Shown {
  std::vector<std::string> rows;
  std::string agree;  // "" when the local console shows what the caller sees
  int exitCode;
};

Shown Show(const ScreenCase& c, const std::string& field) {
  LordDir dir;
  TestPlayer ann, bo;
  bo.firstName = "Bo";
  bo.lastName = "Baker";
  bo.alias = "`@Bo";
  dir.WritePlayers({ann, bo});
  dir.InstallShippedData();
  dir.Write("LENEMY.DAT", Monsters(60, 500));
  c.arrange(dir, field);
  ChildResult r = RunInChild(
      dir.path(),
      [&](FakePlatform& f) {
        AddKeys(f.lineKeys, c.keys);
        f.hangUpWhenDry = false;
        for (int i = 0; i < 20; ++i) f.draws.push_back(0);
      },
      [&] {
        BeginTestVisit(true, ann);
        InstallExitHandler(FlushOutput);
        ClearScreen();
        c.body();
        FlushOutput();
      });
  TermScreen term;
  term.Feed(r.lineOutput);
  Shown s;
  for (int row = 1; row <= 24; ++row) s.rows.push_back(term.RowUtf8(row));
  s.agree = CompareScreens(term, r.screen, 1, 24);
  s.exitCode = r.exitCode;
  return s;
}

void PropertyName(LordDir& dir, int square, const std::string& name, bool owned) {
  std::string props = dir.Read("PROPERTY.DAT");
  for (std::size_t at = 0; at + kPropertyRecordSize <= props.size(); at += kPropertyRecordSize) {
    auto* rec = reinterpret_cast<uint8_t*>(props.data() + at);
    PropertyRecord r;
    DecodePropertyRecord(rec, r);
    if (r.square != square) continue;
    r.propertyName = name;
    if (owned) {
      r.ownerRealName = "Bo Baker";
      r.ownerAlias = "`@Bo";
      r.status = 1;
    }
    EncodePropertyRecord(r, rec);
  }
  dir.Write("PROPERTY.DAT", props);
}

const ScreenCase kScreens[] = {
    {"MonsterNameInTheDungeon", {13, 14, 16, 20}, "r ",
     [](LordDir& dir, const std::string& f) { dir.Write("LENEMY.DAT", Monsters(60, 500, f)); },
     [] {
       game.daily.position = 15;
       VisitDungeon();
     }},
    {"MonsterNameInAFight", {5}, "a",
     [](LordDir& dir, const std::string& f) { dir.Write("LENEMY.DAT", Monsters(60, 500, f)); },
     [] {
       LoadMonster();
       ExchangeBlows();
     }},
    {"ChestCardLines", {11, 12, 13}, " ",
     [](LordDir& dir, const std::string& f) {
       std::string chest = dir.Read("COMMCHEST.DAT");
       for (std::size_t at = 0; at + kChestCardSize <= chest.size(); at += kChestCardSize) {
         ChestCard c;
         DecodeChestCard(reinterpret_cast<const uint8_t*>(chest.data() + at), c);
         c.cardLine1 = c.cardLine2 = c.cardLine3 = f.substr(0, kChestLineRoom);
         EncodeChestCard(c, reinterpret_cast<uint8_t*>(chest.data() + at));
       }
       dir.Write("COMMCHEST.DAT", chest);
     },
     [] {
       game.daily.position = 11;
       game.daily.moneyOnHand = 5000;
       // Card 3: the visit goes on.
       static_cast<FakePlatform*>(platform)->draws.push_front(2);
       VisitCommunityChest();
     }},
    {"PropertyNameOnTheRentScreen", {1, 6}, " ",
     [](LordDir& dir, const std::string& f) { PropertyName(dir, 3, f, true); },
     [] {
       game.daily.position = 3;
       game.daily.moneyOnHand = 5000;
       PayRentQuick();
     }},
    // The offer line carries the whole name: a long one wraps onto the rows below.
    {"PropertyNameOnTheCard", {2, 18, 19, 20, 21}, "n ",
     [](LordDir& dir, const std::string& f) { PropertyName(dir, 1, f, false); },
     [] {
       game.daily.position = 1;
       game.daily.moneyOnHand = 5000;
       ShowPropertyCard();
     }},
};

class HostileScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(HostileScreens, TheFieldStaysOnItsRows) {
  const ScreenCase& c = GetParam();
  Shown plain = Show(c, "Plain");
  for (const std::string& field : {Hostile(255), Hostile(64), std::string(255, 'W')}) {
    Shown hostile = Show(c, field);
    EXPECT_EQ(hostile.exitCode, plain.exitCode);
    EXPECT_EQ(hostile.agree, "") << "the local console and the caller's terminal differ";
    for (int row = 1; row <= 24; ++row) {
      bool own = false;
      for (int r : c.fieldRows) own = own || r == row;
      if (!own) {
        EXPECT_EQ(hostile.rows[row - 1], plain.rows[row - 1]) << "row " << row;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, HostileScreens, ::testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Owners' names ---------------------------------------------------------

// Names an older version or another tool left in PROPERTY.DAT reach the
// caller with their control bytes as ".": the card's owner, the card's rent
// lines and the rent screen; the console line naming the owner holds none.
TEST(HostileOwnerNames, ReachTheCallerAsShown) {
  const std::string raw = "Mal\x1b]2;OWNED\x07\x1b[2J\x7f";
  const std::string shown = "Mal.]2;OWNED..[2J.";
  const struct {
    const char* name;
    const char* keys;
    void (*body)();
  } cases[] = {
      {"Card", "n ", [] { ShowPropertyCard(); }},
      {"RentScreen", " ", [] { PayRentQuick(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LordDir dir;
    dir.WritePlayers({TestPlayer{}});
    dir.InstallShippedData();
    std::string props = dir.Read("PROPERTY.DAT");
    for (std::size_t at = 0; at + kPropertyRecordSize <= props.size(); at += kPropertyRecordSize) {
      auto* rec = reinterpret_cast<uint8_t*>(props.data() + at);
      PutPString(rec + 260, 255, raw + " Ware");
      PutPString(rec + 516, 255, raw);
      PutI16(rec + 776, kPropertyOwned);
    }
    dir.Write("PROPERTY.DAT", props);
    ChildResult r = RunInChild(
        dir.path(), [&](FakePlatform& f) { AddKeys(f.lineKeys, c.keys); },
        [&] {
          BeginTestVisit(true);
          game.daily.position = 3;
          game.daily.moneyOnHand = 5000;
          c.body();
          FlushOutput();
        });
    EXPECT_EQ(r.lineOutput.find("\x1b]"), std::string::npos);
    EXPECT_EQ(r.lineOutput.find("OWNED\x07"), std::string::npos);
    EXPECT_NE(r.lineOutput.find(shown), std::string::npos);
    EXPECT_TRUE(r.ConsoleHas("Owner " + shown + " Ware of Castle Stable not found in PLAYER.DAT; no rent letter written"));
  }
}

}  // namespace
