// deedshots: the caller's byte stream of one scripted visit, cut into the
// screens worth showing (title, rules, board, a property card, the bank, the
// dungeon), each written as NAME.ans for ansilove to render.
//
// The visit is the real game on the fake platform with scripted keys and
// draws: the die gives 4, 5 and 6, so the caller lands on square 4 (a
// property), 9 (the bank) and 15 (the dungeon).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "game/flow/flow.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"

namespace {
struct Shot {
  const char* name;
  const char* after;   // the screen is the one at the first `prompt` after this,
  const char* prompt;
  const char* tail;    // cut at the end of this text, the prompt's last, after it
};

// In the order of the visit.
constexpr Shot kShots[] = {
    {"title", "", "< Tap a Key >", ">"},
    {"rules", "The Rules of", "Press", "$$$"},
    {"board", "Money on Hand", "Throw the Dice", "Dice"},
    {"property", "Throw the Dice", "Are you interested", "]"},
    {"bank", "Are you interested", "What would you like to do", "? "},
    {"dungeon", "What would you like to do", "CHOICE", ": "},
};

// The screen from the last clear (form feed or ESC [2J) before `end`.
std::string ScreenAt(const std::string& stream, std::size_t end) {
  std::size_t ff = stream.rfind('\x0c', end - 1);
  std::size_t ed = stream.rfind("\x1b[2J", end - 4);
  std::size_t from = 0;
  if (ff != std::string::npos) from = ff + 1;
  if (ed != std::string::npos && ed + 4 > from) from = ed + 4;
  return "\x1b[0m\x1b[2J\x1b[1;1H" + stream.substr(from, end - from) + "\x1b[0m";
}

std::string DropFile() {
  // Player 0 of lordsim init, on COM1 as a BBS hands the caller over.
  const char* lines[] = {"0",       "3",     "RIP NO", "FAIRY NO", "60",    "`%Grimwald", "Brannoc",
                         "Heathway", "1",    "38400",  "38400",    "FOSSIL", "0",         "CLEAN MODE OFF"};
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\r\n";
  return text;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: deedshots OUTDIR\n");
    return 2;
  }
  std::string out = argv[1];
  LordDir dir;
  std::string init = std::string("'") + DEED_BUILD_DIR + "/lordsim' init '" + dir.path() + "' >/dev/null";
  if (std::system(init.c_str()) != 0) {
    std::fprintf(stderr, "deedshots: lordsim init failed\n");
    return 1;
  }
  dir.Write("INFO.1", DropFile());

  std::string path = dir.path();
  ChildResult r = RunInChild(
      path,
      [](FakePlatform& fake) {
        // Title, rules (two pages), the board; each throw, then leave the
        // property, the bank and the dungeon.
        AddKeys(fake.lineKeys, " y  t", 200);
        AddKeys(fake.lineKeys, "nt", 200);
        AddKeys(fake.lineKeys, "\rx t", 200);
        AddKeys(fake.lineKeys, "\rr   ", 200);
        // Each throw draws the token's colour, the die, and the colour again;
        // then the dungeon's monster.
        fake.draws = {1, 3, 2, 4, 4, 6, 5, 5, 7, 0};
        fake.hangUpWhenDry = true;
      },
      [&path] {
        std::string node = "1";
        std::vector<char*> args{const_cast<char*>("deedcr"), node.data(), path.data(), nullptr};
        RunGame(3, args.data());
      });
  const std::string& stream = r.lineOutput;
  if (std::getenv("DEEDSHOTS_STREAM")) std::ofstream(out + "/visit.stream", std::ios::binary) << stream;

  std::size_t at = 0;
  int missing = 0;
  for (const Shot& s : kShots) {
    std::size_t after = stream.find(s.after, at);
    std::size_t prompt = after == std::string::npos ? after : stream.find(s.prompt, after);
    if (prompt == std::string::npos) {
      std::fprintf(stderr, "deedshots: the %s screen (\"%s\") did not come\n", s.name, s.prompt);
      ++missing;
      continue;
    }
    std::size_t tail = stream.find(s.tail, prompt);
    if (tail == std::string::npos) tail = prompt;
    std::size_t end = tail + std::string(s.tail).size();
    std::ofstream(out + "/" + s.name + ".ans", std::ios::binary) << ScreenAt(stream, end);
    std::printf("%s/%s.ans\n", out.c_str(), s.name);
    at = prompt;
  }
  return missing == 0 ? 0 : 1;
}
