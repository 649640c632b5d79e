// Door start-up: parameters, the drop file read and written back, the
// choice of a local visit or a line, the start-up panel and the status line.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/status_line.h"
#include "door/terminal.h"
#include "platform/dosfile.h"
#include "platform/program.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"
#include "tests/support/term_screen.h"

namespace {
// An argv array holds char*, while c_str() gives const char*; the cast bridges the two.
char* Arg(const char* s) { return const_cast<char*>(s); }

// Every line gets its CR LF, the last one too, and an empty entry becomes a blank line.
// Comparisons with the whole file depend on this.
std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// Starts the door with these parameters in `dir`, then stops at once (or
// runs `after`).
ChildResult Start(const LordDir& dir, std::vector<std::string> args, const std::function<void(FakePlatform&)>& setup = nullptr,
                  const std::function<void()>& after = nullptr) {
  // The body ends in StopProgram(0), so `returned` is false even after a good visit. Tests built
  // on Start judge by exit code, console log, line output and files instead.
  return RunInChild(dir.path(), setup, [&] {
    // Static, so that the strings behind the argv pointers outlive this lambda's locals.
    static std::vector<std::string> kept;
    static std::vector<char*> argv;
    kept = args;
    // The program name goes in before any pointer is taken: the insert moves the strings, and
    // pointers taken earlier could dangle.
    kept.insert(kept.begin(), "deedcr");
    for (auto& a : kept) argv.push_back(Arg(a.c_str()));
    // Name and version are set before StartDoor, because the usage text and the status line print
    // them.
    door.programName = "Deedcroft";
    door.programVersion = "1.8";
    SetDoorArguments(static_cast<int>(argv.size()), argv.data());
    StartDoor();
    if (after) after();
    StopProgram(0);
  });
}
}  // namespace

TEST(StartDoor, LocalVisitShowsThePanelAndWritesTheDropFileBack) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.WriteDropFile("1", 0, TestPlayer{}, 30);
  ChildResult r = Start(dir, {"1", "."});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.crashed);
  EXPECT_TRUE(r.ConsoleHas("De-initializing Async Handler!"));
  std::string drop = dir.Read("INFO.1");
  // 500 ms of the start-up panel have passed: 29 whole minutes are left.
  EXPECT_NE(drop.find("\r\n29\r\n"), std::string::npos) << drop;
}

TEST(DropFile, IsWrittenBackByTheRules) {
  const std::vector<std::string> base = {"0", "3", "RIP NO", "FAIRY NO", "30", "`!Ann", "Ann", "Archer",
                                         "0", "0", "0", "FOSSIL", "0", "CLEAN MODE OFF"};
  // A changed line is expected back as it was read; `written` is needed only where the door puts
  // something else in its place.
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> changes;  // line index -> text read
    std::vector<std::pair<int, std::string>> written;  // line index -> text expected back
    int lineCount = 14;                                // lines in the file read
  };
  // Time passes during start-up, so minutes come back one lower: 10 gives 9, and 2000 is first cut
  // to 1440 and gives 1439. A negative time gives 0. "$10" is read as hexadecimal and goes back as
  // 16.
  const Case cases[] = {
      {"unchanged", {}, {}},
      {"graphics 2 becomes 3", {{1, "2"}}, {{1, "3"}}},
      {"graphics 1 with a caller stays 1", {{1, "1"}, {8, "1"}, {9, "38400"}}, {{1, "1"}, {8, "1"}, {9, "38400"}}},
      {"graphics 1 in a local visit becomes 3", {{1, "1"}}, {{1, "3"}}},
      {"graphics that does not parse becomes 3", {{1, "ansi"}}, {{1, "3"}}},
      {"fairy in lower case is no fairy", {{3, "fairy yes"}}, {{3, "FAIRY NO"}}},
      {"fairy kept", {{3, "FAIRY YES"}}, {{3, "FAIRY YES"}}},
      {"rip and clean mode kept", {{2, "RIP YES"}, {13, "CLEAN MODE ON"}}, {{2, "RIP YES"}, {13, "CLEAN MODE ON"}}},
      {"rip in lower case is off", {{2, "rip yes"}}, {{2, "RIP NO"}}},
      {"other driver is internal", {{11, "fossil"}}, {{11, "INTERNAL"}}},
      {"more than a day is a day", {{4, "2000"}}, {{4, "1439"}}},
      {"ten minutes", {{4, "10"}}, {{4, "9"}}},
      {"no time left", {{4, "-5"}}, {{4, "0"}}},
      {"numbers that do not parse are 0", {{9, "x1"}, {10, "fast"}}, {{9, "0"}, {10, "0"}}},
      // Line 1 names no record then (the record code meets it like one
      // beyond the file's end), and LORD gets it back as it wrote it.
      {"record number that is no number goes back as read", {{0, "x1"}}, {{0, "x1"}}},
      {"record number and speeds", {{0, "7"}, {10, "$10"}}, {{0, "7"}, {10, "16"}}},
      {"host flag line carried", {{12, "some flag"}}, {{12, "some flag"}}},
      {"names with control bytes written back as read",
       {{5, "\x1b[2J`!Ann\x0c"}, {6, "A\x1b]2;x\x07"}, {7, "B\x7f\x01"}},
       {{5, "\x1b[2J`!Ann\x0c"}, {6, "A\x1b]2;x\x07"}, {7, "B\x7f\x01"}}},
      {"short file gets all 14 lines", {}, {{8, "0"}, {9, "0"}, {10, "0"}, {11, "INTERNAL"}, {12, ""}, {13, "CLEAN MODE OFF"}}, 8},
  };
  for (const auto& c : cases) {
    LordDir dir;
    dir.WritePlayers({TestPlayer{}});
    std::vector<std::string> in = base, out = base;
    // The change goes into both images first, then `written` overrides the expected one. For
    // "graphics 2 becomes 3", in[1] is "2" while out[1] ends as "3".
    for (const auto& [i, t] : c.changes) in[i] = out[i] = t;
    for (const auto& [i, t] : c.written) out[i] = t;
    // Cases that leave the time alone expect 29 from the base's 30; the others name their own
    // result in `written`.
    out[4] = in[4] == base[4] ? "29" : out[4];
    // Cut only after both images are filled, since a change could index a line beyond the cut.
    // `out` keeps 14 lines, so the eight-line case must list the defaults for indexes 8 to 13.
    in.resize(c.lineCount);
    dir.Write("INFO.1", Lines(in));
    ChildResult r = Start(dir, {"1", "."});
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(dir.Read("INFO.1"), Lines(out)) << c.name;
  }
}

// An open of the drop file that fails for another reason than a missing
// file says what failed and ends with the run time's report (a BBS sees a
// failure); the message for a missing file is not given for it.
int TooManyOpenFiles(const char* op, const std::string& path) {
  // Returns the errno to fail with, or 0 to let the call through. The name is searched for within
  // the path because the door opens "./INFO.1".
  return std::string(op) == "open" && path.find("INFO.1") != std::string::npos ? EMFILE : 0;
}

TEST(DropFile, AnOpenThatFailsOtherwiseSaysWhatFailed) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.WriteDropFile("1", 0, TestPlayer{}, 30);
  const std::string before = dir.Read("INFO.1");
  ChildResult r = Start(dir, {"1", "."}, [](FakePlatform&) { SetFileFaultHook(TooManyOpenFiles); });
  // EMFILE comes out as 4, the DOS number for too many open files, both as exit code and in the
  // report.
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(r.ConsoleHas("Cannot read the drop file ./INFO.1: Too many open files")) << r.consoleLog.size();
  EXPECT_TRUE(r.ConsoleHas("Runtime error 4 at ReadDropFile (INFO.1)."));
  EXPECT_FALSE(r.ConsoleHas("The INFO.* file was ** NOT ** found!!!"));
  // Nothing was read, so writing back at exit would replace good lines with empty or default ones.
  EXPECT_EQ(dir.Read("INFO.1"), before);
}

TEST(DropFile, NamesControlBytesReachTheGameAsDots) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  TestPlayer p;
  // The length 8 is given because the text ends in a zero byte, which a plain literal would lose.
  // Each control byte becomes one dot, so the ESC, BEL and NUL give three.
  p.firstName = std::string("A\x1b]2;x\x07\0", 8);
  p.lastName = "B\x7f\x1b[2J";
  dir.WriteDropFile("1", 0, p, 30);
  ChildResult r = Start(dir, {"1", "."}, [](FakePlatform& f) {
    f.onExit = [](std::string& extra) { extra = dropInfo.firstName + "|" + dropInfo.lastName; };
  });
  EXPECT_EQ(r.extra, "A.]2;x..|B..[2J");
}

TEST(DropFile, AliasControlBytesReachTheGameAsDots) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  TestPlayer p;
  // The colour code `! holds no control byte and must come through unchanged.
  p.alias = "\x1b[2J`!Ann\rX";
  dir.WriteDropFile("1", 0, p, 30);
  ChildResult r = Start(dir, {"1", "."}, [](FakePlatform& f) {
    f.onExit = [](std::string& extra) { extra = dropInfo.alias; };
  });
  // A CR ends line 6 of the drop file itself; the ESC before it reads as ".".
  EXPECT_EQ(r.extra, ".[2J`!Ann");
}

TEST(DropFile, GraphicsModeOneTurnsColourOffForTheCaller) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  // Port 1 is needed here: in a local visit graphics 1 is turned into 3 and colour would stay on.
  dir.Write("INFO.1", Lines({"0", "1", "RIP NO", "FAIRY NO", "30", "Ann", "Ann", "Archer", "1", "38400", "38400",
                             "FOSSIL", "0", "CLEAN MODE OFF"}));
  ChildResult r = Start(dir, {"1", "."});
  EXPECT_EQ(r.exitCode, 0);
  // Looks for the letter alone, so it also relies on the text sent having no small m; adding one
  // to the panel would fail this test without any colour being sent.
  EXPECT_EQ(r.lineOutput.find("m"), std::string::npos);  // no colour sequence at all
  EXPECT_NE(r.lineOutput.find("\x1b[1;22f"), std::string::npos);  // the cursor moves still go
}

TEST(DropFile, NodeTextKeepsItsLeadingZero) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.WriteDropFile("01", 0, TestPlayer{}, 30);
  // Were the name built from the parsed number, the door would look for INFO.1 and miss the file.
  ChildResult r = Start(dir, {"01", "."});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(dir.Read("INFO.01").find("\r\n29\r\n"), std::string::npos);
  EXPECT_FALSE(dir.Exists("INFO.1"));
}

TEST(DropFile, DirectoryParameterIsCompleted) {
  // A backslash is added unless the text is empty or already ends in a backslash or a colon. A
  // Linux path gets one as well, so opening files has to cope with the mix.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\LORD", "C:\\LORD\\"}, {"C:\\LORD\\", "C:\\LORD\\"}, {"C:", "C:"}, {"", ""}, {"/srv/lord", "/srv/lord\\"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(CompleteDirectory(in), out) << in;
}

TEST(DropFile, FilesAreFoundThroughTheCompletedDirectory) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.WriteDropFile("2", 0, TestPlayer{}, 30);
  // Loading the record afterwards shows that PLAYER.DAT is found through the same directory; a
  // miss would end with run-time error 2 instead of 0.
  ChildResult r = Start(dir, {"2", dir.path()}, nullptr, [] { LoadHostPlayer(); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(dir.Read("INFO.2").find("\r\n29\r\n"), std::string::npos);
}

TEST(StartDoor, FailuresStopAsTheTableSays) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int port;                  // -1: no drop file
    bool lineOpenFails;
    std::vector<std::string> console;  // lines expected in the console log
    bool dropRewritten;
    bool exitStep;  // the door's exit step ran
    bool slept1500;
  };
  // The rows follow the order of start-up. Bad parameters stop it before the exit step applies; a
  // missing drop file leaves nothing to write back; port faults come after the read, so the file
  // is rewritten.
  const Case cases[] = {
      {"fewer than two parameters", {"1"}, 0, false,
       {"**** One or more of the required param strings are missing!!!! ****",
        "Make sure the following lines are in your 3RDPARTY.DAT file.", "Proper usage for this file is :",
        "Deedcroft * C:\\LORDs\\Directory", ""},
       false, false, true},
      {"node not a number", {"x", "."}, 0, false, {}, false, false, false},
      {"drop file missing", {"1", "."}, -1, false, {"The INFO.* file was ** NOT ** found!!!"}, false, true, true},
      {"comm port 9", {"1", "."}, 9, false, {}, true, true, false},
      {"port cannot be opened", {"1", "."}, 1, true, {"", "Async Structure was NOT initialized properly!"}, true, true,
       false},
  };
  for (const auto& c : cases) {
    LordDir dir;
    dir.WritePlayers({TestPlayer{}});
    if (c.port >= 0) {
      dir.WriteDropFile("1", 0, TestPlayer{}, 30, c.port);
      // A line that reads back differently shows whether the file was written.
      std::string text = dir.Read("INFO.1");
      dir.Write("INFO.1", text.replace(text.find("RIP NO"), 6, "rip no"));
    }
    // Read after the edit above, so a difference later on is the door's doing and not the test's.
    std::string before = dir.Read("INFO.1");
    ChildResult r = Start(dir, c.args, [&](FakePlatform& f) { f.lineOpenFails = c.lineOpenFails; });
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_FALSE(r.returned) << c.name;
    for (const auto& l : c.console) EXPECT_TRUE(r.ConsoleHas(l)) << c.name << ": " << l;
    // Only the bad node number must be silent. Comm port 9 has no listed lines either, but its
    // exit step still logs one.
    if (c.console.empty() && !c.exitStep) {
      EXPECT_TRUE(r.consoleLog.empty()) << c.name;
    }
    EXPECT_EQ(r.lineOutput, "") << c.name;
    EXPECT_EQ(dir.Read("INFO.1") != before, c.dropRewritten) << c.name;
    EXPECT_EQ(r.ConsoleHas("De-initializing Async Handler!"), c.exitStep) << c.name;
    // The pause must be the first sleep of the run. The check for an empty list comes first
    // because front() may not be called on one.
    bool slept = !r.sleeps.empty() && r.sleeps.front() == 1500;
    EXPECT_EQ(slept, c.slept1500) << c.name;
  }
}

TEST(StartDoor, PortAboveEightTouchesNoPort) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.WriteDropFile("1", 0, TestPlayer{}, 30, 9);
  ChildResult r = Start(dir, {"1", "."}, [](FakePlatform& f) {
    f.onExit = [&f](std::string& extra) { extra = std::to_string(f.lineOpened) + std::to_string(f.lineReleased); };
  });
  // First digit opened, second released: a port that was never opened must not be released at exit
  // either.
  EXPECT_EQ(r.extra, "00");
}

TEST(StartDoor, PanelIsABoxOnBothScreensAndTheStatusLineNamesTheCaller) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.WriteDropFile("1", 0, TestPlayer{}, 30, 1);
  ChildResult r = Start(dir, {"1", "."}, [&](FakePlatform& f) {
    f.onExit = [](std::string& extra) { extra = StatusLineText(); };
  }, [] { WaitKey(); });
  TermScreen term;
  term.Feed(r.lineOutput);
  // The box is 35 columns wide from column 22, so its right edge is 22 + 35 - 1 = 56, the column
  // checked for rows 2 to 5.
  EXPECT_EQ(term.Text(22, 1, 35), "┌─────────────────────────────────┐");
  EXPECT_EQ(term.Text(22, 6, 35), "└─────────────────────────────────┘");
  for (int row = 2; row <= 5; ++row) {
    EXPECT_EQ(term.Text(22, row, 1), "│");
    EXPECT_EQ(term.Text(56, row, 1), "│");
  }
  EXPECT_EQ(term.At(22, 1).fg, 0);
  EXPECT_EQ(term.At(22, 1).bg, 4);
  // A cell inside the frame: the red background fills the box and is not just on its border.
  EXPECT_EQ(term.At(30, 3).bg, 4);
  // After the panel: white on black.
  EXPECT_NE(r.lineOutput.find("\x1b[1;37;40m"), std::string::npos);
  EXPECT_NE(r.extra.find("Ann Archer"), std::string::npos) << r.extra;
  EXPECT_NE(r.extra.find("Deedcroft 1.8"), std::string::npos) << r.extra;
  EXPECT_NE(r.extra.find("Node 1 38400"), std::string::npos) << r.extra;
  EXPECT_NE(r.extra.find("Time left"), std::string::npos) << r.extra;
  // The caller's hang-up ended the wait: the drop file is back, the port released.
  EXPECT_TRUE(r.ConsoleHas("Carrier Dropped, returning TO BBS."));
}

TEST(StatusLine, LocalVisitOnNodeZeroAndTheKeysPage) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.WriteDropFile("0", 0, TestPlayer{}, 30);
  ChildResult first = Start(dir, {"0", "."});
  std::string row = first.screen.RowText(kStatusRow);
  EXPECT_NE(row.find("Ann Archer"), std::string::npos) << row;
  // Node 0 is shown as 1, while the drop file keeps the name INFO.0.
  EXPECT_NE(row.find("Node 1 Local"), std::string::npos) << row;
  EXPECT_EQ(first.screen.At(2, kStatusRow).bg, 3);

  ChildResult keys = Start(dir, {"0", "."}, [](FakePlatform& f) {
    // After F1 has turned the page, the x gives WaitKey an ordinary key to end on.
    f.localKeys.push_back({kExtendedKey | 59, 0});  // F1
    AddKeys(f.localKeys, "x");
  }, [] { WaitKey(); });
  row = keys.screen.RowText(kStatusRow);
  for (const char* key : {"F1 Help", "F2 Chat", "F7 +2", "F8 -2", "F10 Kick Off", "Fossil"})
    EXPECT_NE(row.find(key), std::string::npos) << key << " in " << row;
  EXPECT_EQ(row.find("Ann Archer"), std::string::npos) << row;
}

// Once the status line is up, the game's text scrolls within rows 1 to 23
// of the local console: row 24 is never written and row 25 keeps the
// status line, with a caller on the line or without.
TEST(StatusLine, TheLocalWindowEndsTwoRowsAboveIt) {
  for (int port : {0, 1}) {
    SCOPED_TRACE(port);
    LordDir dir;
    dir.WritePlayers({TestPlayer{}});
    dir.WriteDropFile("1", 0, TestPlayer{}, 30, port);
    // No keys are scripted, and with port 1 that would otherwise count as the caller hanging up.
    ChildResult r = Start(dir, {"1", "."}, [](FakePlatform& f) { f.hangUpWhenDry = false; }, [] {
      ClearScreen();
      MoveCursor(1, 23);
      // The line end on row 23, the window's last, scrolls it by one: "last" moves up to row 22
      // and "next" lands on row 23.
      WriteCodes("last\r\nnext");
      // Static, because the exit hook reads it after this lambda has ended. The rows are captured
      // now, before the exit step can draw on the screen.
      static std::string seen;
      seen = localScreen.RowText(22).substr(0, 4) + "|" + localScreen.RowText(23).substr(0, 6) + "|" +
             localScreen.RowText(24).substr(0, 6) + "|" + localScreen.RowText(kStatusRow).substr(1, 10);
      static_cast<FakePlatform*>(platform)->onExit = [](std::string& extra) { extra = seen; };
    });
    EXPECT_EQ(r.extra, "last|next  |      |Ann Archer");
  }
}

TEST(DropFile, FailedWriteAtTheEndIsReportedAndTheLineStillReleased) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.WriteDropFile("1", 0, TestPlayer{}, 30, 1);
  ChildResult r = Start(dir, {"1", "."}, [](FakePlatform& f) {
    f.onExit = [&f](std::string& extra) { extra = f.lineReleased ? "released" : "kept"; };
  }, [] {
    // Set only after StartDoor has read the file, and only for "create", so that the write at exit
    // is what fails.
    SetFileFaultHook([](const char* op, const std::string& path) {
      return std::string(op) == "create" && path.find("INFO.1") != std::string::npos ? EACCES : 0;
    });
  });
  EXPECT_EQ(r.exitCode, 0);
  // A failed write is reported with the same text as a missing file, although INFO.1 is there.
  ASSERT_TRUE(r.ConsoleHas("The INFO.* file was ** NOT ** found!!!"));
  EXPECT_TRUE(r.ConsoleHas("De-initializing Async Handler!"));
  EXPECT_EQ(r.extra, "released");
  bool paused = false;
  // Any position counts here, unlike in the failure table, because the start-up panel has already
  // slept once.
  for (auto s : r.sleeps) paused |= s == 1500;
  EXPECT_TRUE(paused);
}

// The node parameter names the drop file as passed, and its number is a
// byte: nothing outside 0..255 is refused, it wraps.
TEST(DropFile, NodeParameterNamesTheFileAsPassedAndIsAByte) {
  // 999 - 3 * 256 = 231, and 256 wraps to 0, which is shown as 1. The space after the number keeps
  // "Node 1 " from matching a longer number such as 10.
  const std::pair<const char*, const char*> cases[] = {{"999", "Node 231 "}, {"256", "Node 1 "}, {"7", "Node 7 "}};
  for (const auto& [node, shown] : cases) {
    LordDir dir;
    dir.WritePlayers({TestPlayer{}});
    dir.WriteDropFile(node, 0, TestPlayer{}, 30, 1);
    ChildResult r = Start(dir, {node, "."}, [](FakePlatform& f) {
      f.onExit = [](std::string& extra) { extra = StatusLineText(); };
    });
    EXPECT_EQ(r.exitCode, 0) << node;
    EXPECT_NE(r.extra.find(shown), std::string::npos) << node << ": " << r.extra;
    EXPECT_EQ(dir.DropLine(node, 5), "29") << node;  // INFO.<as passed> read and written back
  }
}
