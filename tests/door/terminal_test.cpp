// Terminal operations: what reaches the caller's line and the local console.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "door/line.h"
#include "door/terminal.h"
#include "tests/support/fake_platform.h"
#include "tests/support/term_screen.h"
#include "tests/support/visit.h"

namespace {
const std::string E = "\x1b[";

// Runs `body` as a visit with a caller on the line (or a local one) and
// returns what the caller was sent.
ChildResult RunVisit(bool remote, const std::function<void()>& body, const std::string& lineKeys = "",
                const std::function<void(FakePlatform&)>& more = nullptr) {
  return RunInChild("", [&](FakePlatform& f) {
    AddKeys(f.lineKeys, lineKeys);
    if (more) more(f);
  },
                    [&] {
                      BeginTestVisit(remote);
                      body();
                      FlushOutput();
                    });
}

struct OutputCase {
  const char* name;
  std::function<void()> body;
  std::string expected;
};

TEST(Terminal, SendsTheColourAndCursorSequences) {
  const OutputCase cases[] = {
      {"light blue is bold blue", [] { SetForeground(9); }, E + "1;34m"},
      {"red resets the attributes", [] { SetForeground(4); }, E + "0;31m"},
      {"white on red", [] { SetColors(15, 4); }, E + "1;37;41m"},
      {"bright background is reduced", [] { SetBackground(12); }, E + "41m"},
      {"cursor is row then column", [] { MoveCursor(5, 10); }, E + "10;5f"},
      {"clear to end of line", [] { ClearToEol(); }, E + "K"},
      {"same foreground twice is sent once", [] { SetForeground(14); SetForeground(14); }, E + "1;33m"},
      {"clear screen forgets the foreground",
       [] {
         SetForeground(14);
         ClearScreen();
         SetForeground(14);
       },
       E + "1;33m\x0c" + E + "2J" + E + "H" + E + "1;33m"},
      {"SetColors leaves the last foreground",
       [] {
         SetForeground(14);
         SetColors(2, 0);
         SetForeground(14);
       },
       E + "1;33m" + E + "0;32;40m"},
      {"numbers", [] { WriteNumber(-42); WriteNumber(0); WriteNumber(2147483647); }, "-4202147483647"},
      {"white word", [] { WriteCodes("`%Hi"); }, E + "1;37mHi"},
      {"double backtick then a code", [] { WriteCodes("``1x"); }, "`" + E + "0;34mx"},
      {"backtick and lower-case x", [] { WriteCodes("`x"); }, "`x"},
      {"backtick at the end", [] { WriteCodes("ab`"); }, "ab`"},
      {"backtick B is nothing", [] { WriteCodes("a`Bb`bc"); }, "abc"},
      {"a code never spans two calls", [] { WriteCodes("a`"); WriteCodes("1"); }, "a`1"},
      {"colour codes of the table",
       [] { WriteCodes("`0`!`@`#`$`5"); },
       E + "1;32m" + E + "1;36m" + E + "1;31m" + E + "1;35m" + E + "1;33m" + E + "0;35m"},
      {"column move on the current row", [] { MoveCursor(3, 5); WriteCodes("`*10X"); }, E + "5;3f" + E + "5;10fX"},
      {"column move with letters moves nothing", [] { WriteCodes("`*abX"); }, "X"},
      {"column move with a plus sign", [] { MoveCursor(3, 5); WriteCodes("`*+7X"); }, E + "5;3f" + E + "5;7fX"},
      {"column move to a negative column moves nothing", [] { WriteCodes("`*-1X"); }, "X"},
      {"column move with hex digits moves nothing", [] { WriteCodes("`*$AX"); }, "X"},
      {"column move cut off by the end", [] { WriteCodes("Y`*1"); }, "Y"},
      {"line end", [] { WriteCodesLine("ab"); }, "ab\r\n"},
  };
  for (const auto& c : cases) {
    ChildResult r = RunVisit(true, c.body);
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(r.lineOutput, c.expected) << c.name;
  }
}

TEST(Terminal, AnsiModeOffKeepsOnlyCursorAndClearSequences) {
  ChildResult r = RunVisit(true, [] {
    door.ansiMode = false;
    SetForeground(9);
    SetBackground(1);
    SetColors(1, 2);
    WriteCodes("`%a");
    MoveCursor(2, 3);
    ClearToEol();
    ClearScreen();
  });
  EXPECT_EQ(r.lineOutput, "a" + E + "3;2f" + E + "K\x0c");
  EXPECT_EQ(r.screen.At(1, 1).fg, 7);  // the local colour did not change either
}

TEST(Terminal, LocalModeSendsNothingButDrawsTheConsole) {
  ChildResult r = RunVisit(false, [] {
    Pause(10);  // the hang-up comes due
    ClearScreen();
    SetColors(15, 4);
    WriteCodes("`%Hi");
    MoveCursor(5, 10);
    WriteCodesLine("`9there");
    ClearToEol();
  }, "", [](FakePlatform& f) { f.lineKeys.push_back({kScriptHangUp, 0}); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.returned);  // the dropped carrier is not looked at
  EXPECT_EQ(r.lineOutput, "");
  EXPECT_EQ(r.screen.At(1, 1).ch, 'H');
  EXPECT_EQ(r.screen.At(1, 1).fg, 15);
  EXPECT_EQ(r.screen.At(1, 1).bg, 4);
  EXPECT_EQ(r.screen.At(5, 10).ch, 't');
  EXPECT_EQ(r.screen.At(5, 10).fg, 9);
}

// The position of "<More>" counted in line ends before it.
int LinesBeforeMore(const std::string& out) {
  std::size_t at = out.find("<More>");
  if (at == std::string::npos) return -1;
  int n = 0;
  for (std::size_t p = out.find("\r\n"); p != std::string::npos && p < at; p = out.find("\r\n", p + 2)) ++n;
  return n;
}

TEST(Terminal, PagingComesAfterTwentyThreeLines) {
  ChildResult r = RunVisit(true, [] {
    ClearScreen();
    for (int i = 0; i < 23; ++i) WriteCodesLine("line");
    WriteCodes("after");
  }, " ", [](FakePlatform& f) {
    f.onExit = [](std::string& extra) { extra = std::to_string(door.lineCounter); };
  });
  EXPECT_EQ(LinesBeforeMore(r.lineOutput), 23);
  EXPECT_NE(r.lineOutput.find("<More>\b\b\b\b\b\b      \b\b\b\b\b\b\x0c\x1b[2J\x1b[H" "after"), std::string::npos);
  EXPECT_EQ(r.extra, "1");

  ChildResult none = RunVisit(true, [] {
    ClearScreen();
    for (int i = 0; i < 22; ++i) WriteCodesLine("line");
  });
  EXPECT_EQ(none.lineOutput.find("<More>"), std::string::npos);
}

TEST(Terminal, PagingCountsFromTheRowMovedTo) {
  ChildResult r = RunVisit(true, [] {
    MoveCursor(1, 20);
    for (int i = 0; i < 4; ++i) WriteCodesLine("x");
  }, " ");
  EXPECT_EQ(LinesBeforeMore(r.lineOutput), 4);
  ChildResult three = RunVisit(true, [] {
    MoveCursor(1, 20);
    for (int i = 0; i < 3; ++i) WriteCodesLine("x");
  });
  EXPECT_EQ(three.lineOutput.find("<More>"), std::string::npos);
}

TEST(Terminal, InputNumberConvertsWhatWasTyped) {
  const struct {
    const char* keys;
    int32_t value;
  } cases[] = {
      {"  42\r", 42},         {"-7\r", -7},           {"$1F\r", 31},          {"$1f\r", 31},
      {"+5\r", 5},            {"12a\r", 0},           {"42 \r", 0},           {"\r", 0},
      {"-\r", 0},             {"$\r", 0},             {"2147483647\r", 2147483647},
      {"2147483648\r", 0},    {"-2147483648\r", INT32_MIN}, {"$7FFFFFFF\r", 2147483647},
      {"$80000000\r", 0},     {"1\b3\r", 3},
  };
  for (const auto& c : cases) {
    ChildResult r = RunVisit(true, [] {
      int32_t v = 99;
      InputNumber(v);
      WriteCodes("=" + std::to_string(v));
    }, c.keys);
    std::size_t eq = r.lineOutput.rfind('=');
    ASSERT_NE(eq, std::string::npos) << c.keys;
    EXPECT_EQ(r.lineOutput.substr(eq + 1), std::to_string(c.value)) << c.keys;
  }
}

TEST(Terminal, InputLineShowsControlKeysAsDotsAndStopsBackspaceAtTheStart) {
  ChildResult r = RunVisit(true, [] {
    std::string a, b;
    InputLine(a);
    InputLine(b);
    WriteCodes("[" + a + "|" + b + "]");
  }, std::string("a\x01\b\b\bc\r") + "x\x1b\t\r\n");
  // The typed ESC is stored and shown as "."; the LF after the caller's CR is dropped.
  EXPECT_EQ(r.lineOutput, "a.\b \b\b \bc\r\nx.\t\r\n[c|x.\t]");
}

// What a caller's terminal sends for Backspace and for the keys the game has
// no use for (arrows, function keys), as the text an edited line ends with.
TEST(Terminal, CallersTerminalKeysEditOrVanishWhole) {
  const struct {
    const char* name;
    std::string keys;
    std::string text;
  } cases[] = {
      {"DEL is Backspace", "12\x7f" "3\r", "13"},
      {"xterm arrows and Home", "\x1b[A\x1b[D5\x1b[H\r", "5"},
      {"function keys of xterm, vt220, the Linux console", "\x1bOP\x1b[15~\x1b[[A\x1b[24~7\r", "7"},
      {"keys with a modifier", "\x1b[1;5C\x1b[15;2~\x1bO2Q8\r", "8"},
      {"ESC before a letter stays a key", "\x1bx\x1b[\r", ".x.["},
      {"a long run after ESC [ is text", "\x1b[11111111111111111111A\r", ".[11111111111111111111A"},
  };
  for (const auto& c : cases) {
    ChildResult r = RunVisit(true, [] {
      std::string s;
      InputLine(s);
      WriteCodes("=" + s);
    }, c.keys);
    EXPECT_EQ(r.lineOutput.substr(r.lineOutput.rfind('=') + 1), c.text) << c.name;
  }
}

TEST(Terminal, InputLineKeepsAtMost255Characters) {
  ChildResult r = RunVisit(true, [] {
    std::string a;
    InputLine(a);
    WriteCodes("=" + std::to_string(a.size()));
  }, std::string(300, 'k') + "\r");
  EXPECT_EQ(r.lineOutput.substr(r.lineOutput.rfind('=')), "=255");
  EXPECT_EQ(r.lineOutput.find(std::string(300, 'k')), 0u);  // every key is still echoed
}

// Both keyboards are read on every pass: a caller typing without a pause
// cannot hold the sysop's keys back, and no key of either is lost.
TEST(Terminal, KeysOfBothKeyboardsTakeTurnsAndNoneIsLost) {
  ChildResult r = RunVisit(true, [] {
    std::string s;
    for (int i = 0; i < 5; ++i) s += GetKey();
    WriteCodes("=" + s);
  }, "abc", [](FakePlatform& f) { AddKeys(f.localKeys, "xy"); });
  EXPECT_EQ(r.lineOutput, "=axbyc");
}

// A caller who reads for 30 s before the next key: a node whose console
// shows the status line wakes to redraw it each second, a headless one only
// for the key.
TEST(Terminal, AHeadlessNodeSleepsUntilTheKeyWhereAShownOneRefreshesEachSecond) {
  for (bool shown : {true, false}) {
    ChildResult r = RunVisit(true, [] {
      door.statusShown = true;
      WriteCodes("=" + std::string(1, static_cast<char>(GetKey())));
    }, "",
                             [shown](FakePlatform& f) {
                               f.consoleShown = shown;
                               AddKeys(f.lineKeys, "k", 30000);
                               f.onExit = [&f](std::string& extra) { extra = std::to_string(f.waits); };
                             });
    EXPECT_EQ(r.lineOutput, "=k");
    const int waits = std::stoi(r.extra);
    if (shown) {
      EXPECT_GE(waits, 29) << "the status line counts down each second";
    } else {
      EXPECT_LE(waits, 2);
    }
  }
}

TEST(Terminal, TheLocalConsoleShowsWhatTheCallerSees) {
  ChildResult r = RunVisit(true, [] {
    ClearScreen();
    SetColors(14, 1);
    WriteCodesLine("`%White `4red`@ light red");
    MoveCursor(30, 12);
    WriteCodes("`*40`#here");
    ClearToEol();
  });
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_FALSE(r.lineOutput.empty());
  // Compared cell by cell against a real terminal emulator.
  TermScreen term;
  term.Feed(r.lineOutput);
  EXPECT_EQ(CompareScreens(term, r.screen, 1, 24), "");
  EXPECT_EQ(term.At(40, 12).ch, U'h');
  EXPECT_EQ(term.At(40, 12).fg, 13);
}
}  // namespace

// A console line carries names and paths from outside: on the local screen
// their control bytes show as "."; the line reaches the platform's log as it is, and the platform escapes it.
TEST(ConsoleLines, ControlBytesShowAsDotsOnTheLocalScreen) {
  const std::string line = "Owner A\x1b]2;X\x07" "B\x7f\x1b[2J not found";
  ChildResult r = RunInChild("", nullptr, [&] {
    BeginTestVisit(false);
    localScreen.ClearWindow();
    ConsoleLine(line);
    ConsoleHalting("PLAYER.DAT not found!");
  });
  EXPECT_EQ(r.screen.RowText(1).substr(0, 27), "Owner A.]2;X.B..[2J not fou");
  EXPECT_EQ(r.screen.RowText(3).substr(0, 11), "Halting!!! ");
  EXPECT_TRUE(r.ConsoleHas(line));
  EXPECT_TRUE(r.ConsoleHas("Halting!!!\a"));
}
