// One whole visit as two kinds of terminal show it: an ANSI-BBS terminal,
// which clears on a form feed, and an xterm-type one, which takes the form
// feed for a line feed. Every screen must look the same on both.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "game/flow/flow.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"
#include "tests/support/term_screen.h"

namespace {
// The caller's bytes of a visit whose die gives 4, 5 and 6: a property
// (left unbought), the bank (left at once) and the dungeon (run from).
std::string ScriptedVisitStream() {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.InstallShippedData();
  dir.WriteMonsters();
  dir.WriteDropFile("1", 0, TestPlayer{}, 60, 1);
  ChildResult r = RunInChild(
      dir.path(),
      [](FakePlatform& f) {
        AddKeys(f.lineKeys, " y  t", 200);
        AddKeys(f.lineKeys, "nt", 200);
        AddKeys(f.lineKeys, "\rx t", 200);
        AddKeys(f.lineKeys, "\rr   ", 200);
        // Each throw draws the token's colour, the die and the colour again;
        // then the dungeon's monster.
        f.draws = {1, 3, 2, 4, 4, 6, 5, 5, 7, 0};
        f.hangUpWhenDry = true;
      },
      [] {
        static char arg0[] = "deedcr", arg1[] = "1", arg2[] = ".";
        static char* argv[] = {arg0, arg1, arg2};
        RunGame(3, argv);
      });
  EXPECT_EQ(r.exitCode, 0);
  return r.lineOutput;
}

std::string Differences(const TermScreen& bbs, const TermScreen& xterm) {
  std::string diff;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      TermCell a = bbs.At(column, row), b = xterm.At(column, row);
      if (a.ch != b.ch || a.fg != b.fg || a.bg != b.bg) {
        diff += "row " + std::to_string(row) + ": ANSI-BBS \"" + bbs.RowUtf8(row) + "\"\n        xterm    \"" +
                xterm.RowUtf8(row) + "\"\n";
        break;
      }
    }
    if (diff.size() > 1500) break;
  }
  return diff;
}

std::string ScreenText(const TermScreen& t) {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) text += t.RowUtf8(row) + "\n";
  return text;
}
}  // namespace

TEST(TerminalKinds, EveryScreenOfAVisitLooksTheSameWhereAFormFeedDoesNotClear) {
  const std::string stream = ScriptedVisitStream();
  ASSERT_NE(stream.find("Thanks for using"), std::string::npos) << "the visit ran to its end";

  // The screens are compared as each stands before the next clear, and at
  // the prompts of the board, the property card and the bank.
  const std::string prompts[] = {"Throw the Dice", "Are you interested", "What would you like to do"};
  std::set<std::size_t> cuts{stream.size()};
  for (std::size_t ff = stream.find('\x0c', 1); ff != std::string::npos; ff = stream.find('\x0c', ff + 1))
    cuts.insert(ff);
  for (const std::string& p : prompts)
    for (std::size_t at = stream.find(p); at != std::string::npos; at = stream.find(p, at + 1))
      cuts.insert(at + p.size());

  TermScreen bbs(FormFeed::Clears), xterm(FormFeed::LineFeed);
  std::vector<std::string> screens;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    std::string_view part = std::string_view(stream).substr(from, cut - from);
    bbs.Feed(part);
    xterm.Feed(part);
    from = cut;
    std::string diff = Differences(bbs, xterm);
    EXPECT_EQ(diff, "") << "at byte " << cut << " of " << stream.size() << ":\n" << diff;
    screens.push_back(ScreenText(bbs));
  }

  // What was compared holds the screens that went wrong, the board with its token among them.
  for (const std::string& text : {prompts[0], prompts[1], prompts[2], std::string("\u263B")}) {
    bool shown = false;
    for (const std::string& s : screens) shown = shown || s.find(text) != std::string::npos;
    EXPECT_TRUE(shown) << text;
  }
}
