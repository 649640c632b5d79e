// The caller's line misbehaving: full, failing, or reporting receive errors.
#include <gtest/gtest.h>

#include <string>

#include "door/terminal.h"
#include "platform/program.h"
#include "tests/support/fake_platform.h"
#include "tests/support/visit.h"

namespace {
bool LogHas(const ChildResult& r, const std::string& part) {
  for (const auto& l : r.consoleLog)
    if (l.find(part) != std::string::npos) return true;
  return false;
}
}  // namespace

TEST(LineFaults, FullLineDelaysButLosesNoByte) {
  std::string text;
  // The running alphabet makes a lost or swapped chunk show as a break in the sequence, where one
  // repeated letter would only show a wrong length.
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  // Ten of the 30 results are 0 and twenty are 97, so at most 1940 of the 5000 bytes leave under
  // the script; the rest must follow after it.
  ChildResult r = RunInChild(
      "",
      [](FakePlatform& f) {
        // The line takes nothing for a while, then a few bytes at a time.
        for (int i = 0; i < 30; ++i) f.writeResults.push_back(i % 3 == 0 ? 0 : 97);
      },
      [&] {
        BeginTestVisit(true, TestPlayer{}, false);
        WriteCodes(text);
        FlushOutput();
      });
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.lineOutput, text);
}

TEST(LineFaults, SendErrorStopsWithFailedToPutChar) {
  ChildResult r = RunInChild(
      "", [](FakePlatform& f) { f.writeResults = {kLineError}; },
      [] {
        BeginTestVisit(true, TestPlayer{}, false);
        WriteCodes("first");
        FlushOutput();
        WriteCodes("second");
        FlushOutput();
      });
  EXPECT_FALSE(r.returned);
  // The stop is an orderly one with code 0, so only `returned` and the message tell it from
  // success.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.ConsoleHas("Failed TO PutChar!"));
}

TEST(LineFaults, ReceiveErrorIsReportedAndTheKeyStillArrives) {
  ChildResult r = RunInChild(
      "",
      [](FakePlatform& f) {
        // Queued ahead of the key, so GetKey meets the error first and must go on reading.
        f.lineKeys.push_back({kScriptReadError});
        AddKeys(f.lineKeys, "x");
      },
      [] {
        BeginTestVisit(true, TestPlayer{}, false);
        char k = GetKey();
        // A wrong key ends the child here, which the test sees as not returned.
        if (k != 'x') StopProgram(7);
      });
  EXPECT_TRUE(r.returned);
  EXPECT_TRUE(LogHas(r, "LineError"));
}
