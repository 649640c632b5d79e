// Shared helpers of the board and flow tests: a remote-like child run, the
// caller's screen as a terminal shows it, and scripted board visits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "door/terminal.h"
#include "game/flow/game_state.h"
#include "game/records/daily_record.h"
#include "platform/platform.h"
#include "platform/program.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"
#include "tests/support/term_screen.h"
#include "tests/support/visit.h"

inline FakePlatform& Fake() { return *static_cast<FakePlatform*>(platform); }

// Runs body with a caller on the line; `setup` scripts the fake. What is
// still queued for the caller is sent at the end, returned or stopped.
inline ChildResult RunRemote(const std::string& dir, const std::function<void(FakePlatform&)>& setup,
                             const std::function<void()>& body) {
  return RunInChild(dir, setup, [&] {
    BeginTestVisit(true);
    InstallExitHandler(FlushOutput);
    body();
    FlushOutput();
  });
}

inline int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// The caller's byte stream cut at each clear screen (form feed); element 0
// is what came before the first one.
inline std::vector<std::string> Screens(const std::string& out) {
  std::vector<std::string> screens(1);
  for (char c : out) {
    if (c == '\f') screens.emplace_back();
    screens.back() += c;
  }
  return screens;
}

// Every number that followed "Money on Hand :" in the stream, in order.
inline std::vector<int64_t> MoneyLines(const std::string& out) {
  std::vector<int64_t> values;
  const std::string label = "Money on Hand :";
  for (std::size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1)) {
    std::size_t i = out.find('$', at) + 1;
    while (i < out.size() && out[i] == '\x1b') i = out.find('m', i) + 1;
    std::size_t end = i;
    while (end < out.size() && (out[end] == '-' || (out[end] >= '0' && out[end] <= '9'))) ++end;
    values.push_back(std::stoll(out.substr(i, end - i)));
  }
  return values;
}

// The caller's record as DCR.DAT holds it at the start of the board.
inline DailyRecord CallerRecord(int position, int32_t money) {
  DailyRecord r;
  TestPlayer p;
  r.realName = p.firstName + " " + p.lastName;
  r.alias = p.alias;
  r.visitDay = 22;
  r.position = static_cast<int16_t>(position);
  r.moneyOnHand = money;
  r.gameBank = 0;
  return r;
}

inline void WriteDailyFile(const LordDir& dir, DailyRecord record) {
  uint8_t bytes[kDailyRecordSize] = {};
  EncodeDailyRecord(record, bytes);
  dir.Write("DCR.DAT", std::string(reinterpret_cast<const char*>(bytes), kDailyRecordSize));
}
