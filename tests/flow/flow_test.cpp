// The main sequence, the title and rules screens and the closing of a visit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/colour_codes.h"
#include "door/dropfile.h"
#include "door/host_player.h"
#include "game/flow/flow.h"
#include "tests/flow/flow_cases.h"

namespace {

// Text without its colour codes.
std::string Plain(const std::string& coded) {
  // Drops a backtick and the character after it only when the pair is a known colour code:
  // "`9Deed`%croft" becomes "Deedcroft", while a backtick at the end of the text or before another
  // character stays. Trailing blanks go as well, so that a line holding one space equals the empty
  // string that RowUtf8 gives for a blank row.
  std::string out;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    if (coded[i] == '`' && i + 1 < coded.size() && ColourForCode(coded[i + 1]) >= 0) {
      ++i;
      continue;
    }
    out += coded[i];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Entry 0 is screen row 1. The codes are kept for reading, but ExpectRows strips them, so a wrong
// colour in this table goes unnoticed; the tests sample colours separately. Rule 3 contains the
// test player's alias with its own code, so it depends on the default TestPlayer.
const std::vector<std::string> kRulesScreen1 = {
    "`%   The Rules of `9Deed`%croft",
    "`9=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=--=-=-=-=-=-=-=-==-=",
    " ",
    "`#1. `!Property ownership will be reset every `%7 `!days to",
    "`#   `!enable more than one person to always own the same",
    "   property. Spend your money wisely and use the bank if",
    "   land on it",
    "`#2. `!You have `$3 `!rolls of the dice per day unless you get",
    "   sent to `4JAIL `!or get killed in a `9monster fight `!in the",
    "   dungeon",
    "`#3. `%`!Ann`! you can not use the gold in `4LORD `!to buy",
    "   property only the money in `9Deed`%croft `!may be used although",
    "   you may transfer money from `4LORD `!when you land on the `@BANK `!",
    "   square",
    "`#4. `!Rent will be paid to you into `4LORD `!itself and you will get",
    "   a message from the bank about the amount and who rented from you",
    "   You will also pay yourself `%rent `!if you land on your property. Just",
    "   another way to give you a little `0cash `!in `4LORD `%:-)",
    "`#5. `!You have a `%70% `!chance of not going to `4JAIL `!when you land",
    "   on the jail square because the `#jail `!was full. The other `%30% `!your",
    "   turn will be ended for the day and all but `$1000 `!gold will be taken",
    " ",
    "`0$$$ `%Press a Key `0$$$",
};

// The twelve properties follow the board from square 1 to square 17, leaving out 2, 6, 9, 11 and
// 15, which are not for sale.
const std::vector<std::string> kRulesScreen2 = {
    "`%   The Rules of `9Deed`%croft `$PROPERTY VALUES",
    "`9=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=--=-=-=-=-=-=-=-==-=",
    " ",
    "`%      Name               Cost              Rent",
    "`@     -------          ----------          -------",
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
    " ",
    "`0$$$ `%Press a Key `0$$$",
};

// Takes the bytes of a single screen and feeds them to a fresh terminal, so that nothing from an
// earlier screen can satisfy the comparison. The row after the last expected line must be blank,
// which catches an extra line.
void ExpectRows(const std::string& screenBytes, const std::vector<std::string>& lines) {
  TermScreen term;
  term.Feed(screenBytes);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(term.RowUtf8(static_cast<int>(i) + 1), Plain(lines[i])) << "row " << i + 1;
  EXPECT_EQ(term.RowUtf8(static_cast<int>(lines.size()) + 1), "");
}

// Runs one screen function with scripted keys and keeps what the caller saw, along with the number
// of keys nobody read. Tests use that number to prove that a screen really waited for its key.
struct ScreenRun {
  LordDir dir;
  ChildResult result;
  TermScreen term;  // the last screen
  std::size_t keysLeft = 0;
  ScreenRun(const std::string& keys, const std::function<void()>& body) {
    result = RunRemote(
        dir.path(),
        [&](FakePlatform& f) {
          AddKeys(f.lineKeys, keys);
          // The key queue is consumed in the child run, so its remaining size has to travel back
          // as text.
          f.onExit = [](std::string& extra) { extra = std::to_string(Fake().lineKeys.size()); };
        },
        body);
    // This needs the exit hook to have run: std::stoul throws on an empty string.
    keysLeft = std::stoul(result.extra);
    term.Feed(result.lineOutput);
  }
};

}  // namespace

TEST(RulesPrompt, YesShowsBothRulesScreensNoShowsTheThanksOthersAreIgnored) {
  struct Case {
    std::string keys;
    bool rules;
  };
  // Each case holds the answer and the keys that close the following screens: two blanks for the
  // two rules screens, one for the thanks. In "x7\r?n " the first four keys are ignored, "n"
  // answers and the blank leaves the thanks screen.
  const Case cases[] = {{"y  ", true}, {"Y  ", true}, {"n ", false}, {"N ", false}, {"x7\r?n ", false},
                        {"q y  ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ScreenRun r(c.keys, [] { OfferRules(); });
    const std::string& out = r.result.lineOutput;
    ASSERT_TRUE(r.result.returned);
    EXPECT_EQ(r.keysLeft, 0u);
    EXPECT_EQ(Count(out, "<More>"), 0);
    std::vector<std::string> screens = Screens(out);
    // Screens keeps the bytes before the first form feed as element 0. The prompt is therefore
    // element 1, and two rules screens make four elements where the single thanks screen makes
    // three.
    ASSERT_EQ(screens.size(), c.rules ? 4u : 3u);
    TermScreen prompt;
    prompt.Feed(screens[1]);
    EXPECT_EQ(prompt.RowUtf8(3), "Ann DO YOU WANT TO SEE THE RULES !!! [Y/N] :");
    EXPECT_EQ(prompt.At(1, 3).fg, 11) << "the alias keeps its own colour code";
    EXPECT_EQ(prompt.At(5, 3).fg, 11);
    EXPECT_EQ(prompt.At(38, 3).fg, 13);
    EXPECT_EQ(prompt.At(39, 3).fg, 12);
    // The text ends with the colon at column 44; the five blanks after it are where an echoed
    // answer would show.
    EXPECT_EQ(prompt.Text(40, 3, 10), "/N] :     ") << "no key echoed";
    if (c.rules) {
      ExpectRows(screens[2], kRulesScreen1);
      ExpectRows(screens[3], kRulesScreen2);
      TermScreen rules;
      // A second terminal is needed because the one in the run already shows the last screen,
      // while these colours belong to the first rules screen.
      rules.Feed(screens[2]);
      EXPECT_EQ(rules.At(12, 9).fg, 4) << "JAIL in red";
      EXPECT_EQ(rules.At(1, 4).fg, 13);
      EXPECT_EQ(CompareScreens(r.term, r.result.screen, 1, 24), "");
    } else {
      EXPECT_EQ(r.term.RowUtf8(1), "");
      EXPECT_EQ(r.term.RowUtf8(2), "OK well thanks for playing Deedcroft");
      // "Deedcroft" starts at column 28 and changes colour at its fifth letter, column 32.
      EXPECT_EQ(r.term.At(28, 2).fg, 9);
      EXPECT_EQ(r.term.At(32, 2).fg, 15);
      for (int row = 3; row <= 6; ++row) EXPECT_NE(r.term.RowUtf8(row), "") << "add-on line " << row;
      EXPECT_NE(r.term.RowUtf8(3).find("Quillfen Software"), std::string::npos);
      EXPECT_EQ(r.term.RowUtf8(7), "");
      EXPECT_EQ(r.term.RowUtf8(8), "$$$ Press a Key $$$");
      EXPECT_EQ(r.term.At(5, 8).fg, 15);
      EXPECT_EQ(r.term.At(11, 8).fg, 11);
      EXPECT_EQ(CompareScreens(r.term, r.result.screen, 1, 24), "");
    }
  }
}

TEST(TitleScreen, PictureTextsAndDollarSignInTheirPlaces) {
  ScreenRun r(" ", [] { ShowTitle(); });
  const TermScreen& t = r.term;
  ASSERT_TRUE(r.result.returned);
  EXPECT_EQ(r.keysLeft, 0u) << "the title waits for a key";
  EXPECT_EQ(Count(r.result.lineOutput, "\f"), 1);
  EXPECT_EQ(r.result.lineOutput.find('\f'), 0u);
  EXPECT_EQ(Count(r.result.lineOutput, "<More>"), 0);

  EXPECT_EQ(t.Text(50, 6, 17), "Quillfen Software");
  EXPECT_EQ(t.At(50, 6).fg, 13);
  // Only the presence of both colours is required, not which letter has which. Blanks are left out
  // of the search for white, since their colour cannot be seen.
  bool magenta = false, white = false;
  for (int c = 50; c <= 66; ++c) {
    magenta = magenta || t.At(c, 6).fg == 5;
    white = white || (t.At(c, 6).fg == 15 && t.At(c, 6).ch != U' ');
  }
  EXPECT_TRUE(magenta && white) << "the maker's letter groups alternate colours";
  EXPECT_EQ(t.Text(55, 7, 12), "Presents....");
  EXPECT_EQ(t.At(55, 7).fg, 15);
  // The colour changes with each column from 64 to 67. The text compared above ends at column 66,
  // so column 67 is checked for colour only.
  EXPECT_EQ(t.At(64, 7).fg, 7);
  EXPECT_EQ(t.At(65, 7).fg, 8);
  EXPECT_EQ(t.At(66, 7).fg, 1);
  EXPECT_EQ(t.At(67, 7).fg, 9);
  EXPECT_EQ(t.Text(59, 12, 11), "Version 1.8");
  EXPECT_EQ(t.At(59, 12).fg, 8);
  EXPECT_EQ(t.Text(59, 22, 13), "< Tap a Key >");
  EXPECT_EQ(t.At(59, 22).fg, 9);
  EXPECT_EQ(t.Text(65, 19, 5), "croft");
  EXPECT_EQ(t.At(65, 19).fg, 15);

  const struct {
    int column, row;
    std::string text;
  } dollar[] = {{6, 2, "▌▐"},     {6, 3, "▄▄"}, {4, 4, "▄▀  ▀▄"}, {4, 5, "█ ▌▐"}, {5, 6, "▀▄▄"},
                {6, 7, "▌▐▀▄"},   {4, 8, "▀▄  ▄▀"}, {6, 9, "▀▀"}, {6, 10, "▌▐"}};
  for (const auto& d : dollar) {
    int width = 0;
    // Counts the bytes that are not UTF-8 continuation bytes, which gives the number of columns:
    // "▌▐" is six bytes but two columns wide.
    for (char ch : d.text) width += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_EQ(t.Text(d.column, d.row, width), d.text) << "row " << d.row;
    EXPECT_EQ(t.At(d.column, d.row).fg, 10) << "row " << d.row;
  }

  // The picture's colour regions: the light-red mass, the yellow lance up to
  // the top row, the light-blue script of the logo.
  int red = 0, blue = 0;
  bool lanceAtTop = false;
  for (int row = 1; row <= 22; ++row)
    for (int col = 1; col <= 80; ++col) {
      TermCell c = t.At(col, row);
      // Colours of blanks are invisible and would only blur the regions.
      if (c.ch == U' ') continue;
      if (c.fg == 12) {
        ++red;
        EXPECT_TRUE(col >= 18 && col <= 35 && row >= 11) << col << "," << row;
      }
      // The row limits keep out other text in the same light blue: the end of the line in row 7
      // and the key prompt in row 22.
      if (c.fg == 9 && row >= 8 && row <= 21) {
        ++blue;
        EXPECT_TRUE(col >= 41 && col <= 63 && row >= 12 && row <= 20) << col << "," << row;
      }
      if (c.fg == 14 && row == 1) lanceAtTop = true;
    }
  // The position checks above run only for cells that have the colour, so a missing picture would
  // pass them all. These minimum counts make it fail.
  EXPECT_GT(red, 100);
  EXPECT_GT(blue, 20);
  EXPECT_TRUE(lanceAtTop);
  EXPECT_EQ(CompareScreens(t, r.result.screen, 1, 24), "");
}

TEST(FinishVisit, WritesTheHostRecordWhenLoadedAndShowsTheClosingLine) {
  for (bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "host record loaded" : "no host record");
    LordDir dir;
    dir.WritePlayers({TestPlayer{}});
    // The file starts with 500 gold and the record in memory is set to 777 in both cases. A write
    // without a loaded record would therefore show up as 777 in the second case.
    ChildResult result = RunRemote(dir.path(), nullptr, [&] {
      // No drop file is read in this test, so the path of the player file is set by hand.
      doorPaths.playerFile = "PLAYER.DAT";
      hostPlayer.setGold(777);
      hostRecordLoaded = loaded;
      FinishVisit();
    });
    ASSERT_TRUE(result.returned);
    EXPECT_EQ(dir.Player(0).gold(), loaded ? 777 : 500);
    TermScreen term;
    term.Feed(result.lineOutput);
    EXPECT_EQ(result.lineOutput.find('\f'), 0u);
    EXPECT_EQ(term.Text(20, 10, 30), "Thanks for using Deedcroft !!!");
    EXPECT_EQ(term.At(20, 10).fg, 15);
    EXPECT_EQ(term.At(37, 10).fg, 10);
    ASSERT_FALSE(result.sleeps.empty());
    // The closing line is followed by a pause of 500, which has to be the last sleep of the visit.
    EXPECT_EQ(result.sleeps.back(), 500u);
  }
}

TEST(RunGame, StepsInOrderThroughTitleRulesAndBoardThenTheExitHandlers) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.InstallShippedData();
  dir.WriteDropFile("1", 0, TestPlayer{}, 60, 1);
  ChildResult r = RunInChild(
      dir.path(),
      [](FakePlatform& f) {
        AddKeys(f.lineKeys, " n ");  // title, rules prompt, thanks screen
        f.hangUpWhenDry = false;     // then silence at the throw prompt
        f.onExit = [](std::string& extra) {
          extra = door.programName + "|" + door.programVersion + "|" + std::to_string(game.today) + "|" +
                  std::to_string(game.rollsTaken) + "|" + std::to_string(game.landedSquare);
        };
      },
      [] {
        // RunGame takes writable strings like those of main, hence arrays and not literals. They
        // are static so that they remain valid while the exit handlers run, as the visit ends
        // without a return to this function.
        static char arg0[] = "deedcr", arg1[] = "1", arg2[] = ".";
        static char* argv[] = {arg0, arg1, arg2};
        game.rollsTaken = 9;  // left from nothing: the main sequence zeroes them
        game.landedSquare = 9;
        RunGame(3, argv);
      });
  const std::string& out = r.lineOutput;
  EXPECT_EQ(r.exitCode, 0);
  // The visit ends through the exit handlers, so the call to RunGame does not come back although
  // the exit code is 0.
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.extra, "Deedcroft|1.8|22|0|0");
  // A text that is not found gives npos, the largest value, so a missing left side fails its
  // comparison but a missing right side passes. The chain covers this: each right side is the left
  // side of the next line, and the last one is looked for by itself.
  EXPECT_TRUE(out.find("Tap a Key") < out.find("SEE THE RULES"));
  EXPECT_TRUE(out.find("SEE THE RULES") < out.find("OK well thanks"));
  EXPECT_TRUE(out.find("OK well thanks") < out.find("Throw the Dice")) << "declining the rules leads to the board";
  EXPECT_NE(out.find("Throw the Dice"), std::string::npos);
  EXPECT_EQ(Count(out, "<More>"), 0);
  // The keyboard timeout stops the visit; the game's handler runs (its
  // closing pause after the cut-short one), then the door layer's step.
  EXPECT_TRUE(r.ConsoleHas("Keyboard Timeout!"));
  EXPECT_TRUE(r.ConsoleHas("De-initializing Async Handler!"));
  // Must stop the test when there are fewer than two sleeps, because the index size() - 2 below
  // would wrap around.
  ASSERT_GE(r.sleeps.size(), 2u);
  EXPECT_EQ(r.sleeps[r.sleeps.size() - 2], 1000u);
  EXPECT_EQ(r.sleeps.back(), 500u);
}
