// The sysop's chat as the caller's terminal shows it.
#include <gtest/gtest.h>

#include <cstdio>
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

namespace {
struct FullLineCase {
  const char* name;
  bool chat;          // the caller floods a chat; otherwise the game writes a long screen
  int sysopKey;       // pressed 5.5 s after F2 (the chat) or 5 s after the start
  const char* end;    // the cut-short exit's console line; nullptr: an orderly end
  uint64_t minMs, maxMs;
  bool chatEnds;      // the game gets its key 3 back within a second of the sysop's key
};
}  // namespace

// A caller who floods and never reads keeps the door waiting for room on
// the line: the sysop's keys still act there.
TEST(Chat, SysopKeysActWhileTheCallerReadsNothing) {
  constexpr int kF10 = kExtendedKey | 68;
  const FullLineCase cases[] = {
      // The caller, still reading nothing, is timed out 180 s after the chat
      // (and the way out waits 3 s for the line).
      {"ESC ends the chat", true, 27, "Keyboard Timeout!", 188500, 190500, true},
      {"F10 in the chat", true, kF10, nullptr, 5500, 9500, false},
      {"F10 at a long screen", false, kF10, nullptr, 5000, 9000, false},
  };
  for (const FullLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    static LordDir dir;
    dir.WritePlayers({TestPlayer{}});
    ChildResult r = RunInChild(dir.path(), [&](FakePlatform& f) {
      f.hangUpWhenDry = false;
      f.lineTakesAtMost = 1500;  // the screen, the banner and some echoes
      if (c.chat) {
        f.localKeys.push_back({kF2, 0});
        AddKeys(f.lineKeys, std::string(4000, 'a'), 500);
        f.localKeys.push_back({c.sysopKey, 5500});
      } else {
        f.localKeys.push_back({c.sysopKey, 5000});
      }
    }, [&c] {
      BeginTestVisit(true);
      doorPaths.playerFile = "PLAYER.DAT";
      ClearScreen();
      MoveCursor(10, 5);
      WriteCodes("`%A");
      if (c.chat) {
        char k = GetKey();
        ConsoleLine("key " + std::to_string(k) + " at " + std::to_string(platform->TimeOfDayHundredths() * 10));
      } else {
        WriteCodes(std::string(4000, 'x'));
      }
      FlushOutput();
    });
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.returned);
    for (const char* m : {"Keyboard Timeout!", "(*** Time limit exceeded ***)", "Carrier Dropped, returning TO BBS."})
      EXPECT_EQ(r.ConsoleHas(m), c.end && std::string(c.end) == m) << m;
    EXPECT_GE(r.elapsedMs, c.minMs);
    EXPECT_LE(r.elapsedMs, c.maxMs);
    int key = -1, at = -1;
    for (const std::string& l : r.consoleLog) std::sscanf(l.c_str(), "key %d at %d", &key, &at);
    if (c.chatEnds) {
      EXPECT_EQ(key, 3);
      EXPECT_GE(at, 5500);
      EXPECT_LE(at, 6500);
    }
  }
}
