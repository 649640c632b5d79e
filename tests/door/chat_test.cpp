// The sysop's chat as the caller's terminal shows it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/terminal.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"
#include "tests/support/term_screen.h"
#include "tests/support/visit.h"

namespace {
constexpr int kF2 = kExtendedKey | 60;
const std::string kBanner = " With a blinding FLASH! A higher power appears before you!";

std::vector<ScriptKey> Keys(const std::string& s, int afterMs) {
  std::vector<ScriptKey> v;
  for (char c : s) v.push_back({static_cast<unsigned char>(c), v.empty() ? afterMs : 0});
  return v;
}

std::vector<ScriptKey> operator+(std::vector<ScriptKey> a, const std::vector<ScriptKey>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ChatCase {
  const char* name;
  // The caller's keys. A hang-up at the end freezes the chat as it stands
  // for the caller; the local console then gets the exit's console lines.
  std::vector<ScriptKey> line;
  std::vector<ScriptKey> local;  // after F2
  std::function<void(const TermScreen&, const ChildResult&)> check;
};

// The caller is at a prompt at (10, 5) when the sysop presses F2; after the
// chat the game writes what GetKey gave it.
ChildResult RunChat(const ChatCase& c) {
  static LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  return RunInChild(dir.path(), [&](FakePlatform& f) {
    f.lineKeys.assign(c.line.begin(), c.line.end());
    f.localKeys.push_back({kF2, 0});
    f.localKeys.insert(f.localKeys.end(), c.local.begin(), c.local.end());
  }, [] {
    BeginTestVisit(true);
    doorPaths.playerFile = "PLAYER.DAT";
    ClearScreen();
    MoveCursor(10, 5);
    WriteCodes("`%A");
    char k = GetKey();
    WriteCodes("k=" + std::to_string(k));
    FlushOutput();
  });
}
}  // namespace

TEST(Chat, BothSidesTypeInTheAreaUnderTheBanner) {
  const ScriptKey hangUp{kScriptHangUp, 5000};
  const ChatCase cases[] = {
      {"banner and both colours", Keys("hi", 500) + std::vector<ScriptKey>{hangUp}, Keys("yo", 1000),
       [](const TermScreen& t, const ChildResult& r) {
         EXPECT_EQ(t.Text(1, 19, 58), kBanner);
         EXPECT_EQ(t.At(2, 19).fg, 0);
         EXPECT_EQ(t.At(2, 19).bg, 3);
         EXPECT_EQ(t.At(70, 19).bg, 3);
         EXPECT_EQ(t.Text(66, 19, 14), std::string(14, ' '));  // the hint is the sysop's alone
         EXPECT_EQ(LocalText(r.screen, 66, 19, 14), "[ESC] to exit.");
         EXPECT_EQ(t.RowUtf8(20), "hiyo");
         EXPECT_EQ(t.At(1, 20).fg, 14);
         EXPECT_EQ(t.At(2, 20).fg, 14);
         EXPECT_EQ(t.At(3, 20).fg, 11);
         EXPECT_EQ(t.At(4, 20).fg, 11);
         EXPECT_EQ(t.At(3, 20).bg, 0);
         EXPECT_EQ(t.Text(10, 5, 1), "A");  // the game's screen above stays
         // The local console's rows above the exit's console lines.
         EXPECT_EQ(CompareScreens(t, r.screen, 1, 18), "");
         EXPECT_EQ(LocalText(r.screen, 1, 19, 58), kBanner);
         EXPECT_EQ(LocalText(r.screen, 1, 20, 4), "hiyo");
         EXPECT_EQ(r.screen.At(1, 20).fg, 14);
         EXPECT_EQ(r.screen.At(3, 20).fg, 11);
       }},
      {"a word moves to the next line", Keys(std::string(72, 'a') + " bcd ef", 500) + std::vector<ScriptKey>{hangUp},
       {},
       [](const TermScreen& t, const ChildResult& r) {
         EXPECT_EQ(t.RowUtf8(20), std::string(72, 'a'));
         EXPECT_EQ(t.RowUtf8(21), "bcd ef");
         EXPECT_EQ(CompareScreens(t, r.screen, 20, 20), "");
       }},
      {"a word longer than the line is broken", Keys(std::string(80, 'z'), 500) + std::vector<ScriptKey>{hangUp}, {},
       [](const TermScreen& t, const ChildResult&) {
         EXPECT_EQ(t.RowUtf8(20), std::string(75, 'z'));
         EXPECT_EQ(t.RowUtf8(21), std::string(5, 'z'));
       }},
      {"backspace and Enter", Keys("\bab\bc\rnext", 500) + std::vector<ScriptKey>{hangUp}, {},
       [](const TermScreen& t, const ChildResult&) {
         EXPECT_EQ(t.RowUtf8(20), "ac");
         EXPECT_EQ(t.RowUtf8(21), "next");
       }},
      {"text scrolls inside rows 19 to 24", Keys("1\r2\r3\r4\r5\r6\r7", 500) + std::vector<ScriptKey>{hangUp},
       {},
       [](const TermScreen& t, const ChildResult&) {
         EXPECT_EQ(t.RowUtf8(18), "");
         EXPECT_EQ(t.RowUtf8(19), "2");
         EXPECT_EQ(t.RowUtf8(23), "6");
         EXPECT_EQ(t.RowUtf8(24), "7");
         EXPECT_EQ(t.At(1, 19).fg, 14);
         EXPECT_EQ(t.At(1, 19).bg, 0);
       }},
      {"ESC from the caller ends it", Keys("hi\x1b", 500), {},
       [](const TermScreen& t, const ChildResult& r) {
         for (int row = 19; row <= 24; ++row) EXPECT_EQ(t.RowUtf8(row), "") << row;
         EXPECT_EQ(t.Text(10, 5, 4), "Ak=3");  // back where it was, with the key 3
         EXPECT_EQ(t.At(11, 5).fg, 15);
         EXPECT_EQ(CompareScreens(t, r.screen, 1, 24), "");
       }},
      {"ESC from the sysop ends it", {}, Keys("yo\x1b", 500),
       [](const TermScreen& t, const ChildResult& r) {
         for (int row = 19; row <= 24; ++row) EXPECT_EQ(t.RowUtf8(row), "") << row;
         EXPECT_EQ(t.Text(10, 5, 4), "Ak=3");
         EXPECT_EQ(CompareScreens(t, r.screen, 1, 24), "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = RunChat(c);
    EXPECT_FALSE(r.crashed);
    TermScreen t;
    t.Feed(r.lineOutput);
    c.check(t, r);
  }
}
