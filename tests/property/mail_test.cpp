// Rent letters in the owner's MAIL<n>.DAT, byte for byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "platform/dosfile.h"
#include "tests/property/property_fixtures.h"
#include "tests/support/nodes_at_once.h"

namespace {
// The two forms for Castle Stable, rent 520, paid by "`!Ann".
const std::string kCardLetter =
    "\r\n`2"
    "\r\n`2"
    "\r\n`%     -*- Deedcroft Bank notifies you about your Renter -*-"
    "\r\n`2 -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-"
    "\r\n`2`9The Deedcroft bank sends you a letter saying how nice the stay at"
    "\r\n`2`%Castle Stable`9 was.They have sent you a check for the rent owed"
    "\r\n`2`9You have recieved a check for `%520`9 GOLD from `!Ann"
    "\r\n`b520";
const std::string kQuickLetter =
    "\r`2"
    "\r`%     -*- Deedcroft Bank notifies you about your Renter -*-"
    "\r`2 -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-"
    "\r`2`9The Deedcroft bank sends you a letter saying how nice the stay at"
    "\r`2`%Castle Stable`9 was.They have sent you a check for the rent owed"
    "\r`2`9You have recieved a check for `%520`9 GOLD from `!Ann"
    "\r`G520";

ChildResult Letter(const LordDir& dir, int32_t recipient, LetterForm form, const std::string& propertyName = "Castle Stable",
                   const std::string& alias = "`!Ann") {
  return RunInChild(dir.path(), nullptr, [&] {
    currentProperty = PropertyRecord{};
    currentProperty.propertyName = propertyName;
    currentProperty.rent = 520;
    dropInfo.alias = alias;
    WriteRentLetter(recipient, form);
  });
}
}  // namespace

TEST(RentLetter, BothFormsIntoNewOrExistingFiles) {
  const std::string old = "`2An older letter\r\n`2from LORD";
  const std::string farMark = std::string("early\x1a", 6) + std::string(200, 'x');
  struct Case {
    const char* what;
    LetterForm form;
    bool exists;
    std::string before;
    std::string expected;
  };
  const Case cases[] = {
      {"card form, new file", LetterForm::Card, false, "", kCardLetter},
      {"quick form, new file", LetterForm::Quick, false, "", kQuickLetter},
      {"added behind the last byte", LetterForm::Quick, true, old, old + kQuickLetter},
      {"empty file", LetterForm::Card, true, "", kCardLetter},
      {"Ctrl-Z end mark overwritten", LetterForm::Card, true, old + "\x1a", old + kCardLetter},
      {"file cut at the Ctrl-Z", LetterForm::Quick, true, old + "\x1a" + "junk\x1a", old + kQuickLetter},
      {"Ctrl-Z before the last 128 bytes stays", LetterForm::Quick, true, farMark, farMark + kQuickLetter},
      {"a second letter behind the first", LetterForm::Card, true, kQuickLetter, kQuickLetter + kCardLetter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LordDir dir;
    if (c.exists) dir.Write("MAIL4.DAT", c.before);
    ChildResult r = Letter(dir, 4, c.form);
    EXPECT_TRUE(r.returned) << r.exitCode;
    EXPECT_EQ(dir.Read("MAIL4.DAT"), c.expected);
  }
}

TEST(RentLetter, FileNamedByRecipientNumber) {
  for (int32_t n : {0, 17}) {
    LordDir dir;
    Letter(dir, n, LetterForm::Quick);
    EXPECT_EQ(dir.Read("MAIL" + std::to_string(n) + ".DAT"), kQuickLetter);
  }
}

// A name carrying line ends would put a code line of its own into the owner's mail.
TEST(RentLetter, LineEndsAndCtrlZInNamesAreDropped) {
  LordDir dir;
  Letter(dir, 1, LetterForm::Quick, "Castle\r`G99999 Stable", "`!A\n`G88888\x1anne");
  const std::string mail = dir.Read("MAIL1.DAT");
  EXPECT_EQ(std::count(mail.begin(), mail.end(), '\r'), 7);
  EXPECT_EQ(std::count(mail.begin(), mail.end(), '\n'), 0);
  EXPECT_EQ(std::count(mail.begin(), mail.end(), '\x1a'), 0);
  EXPECT_NE(mail.find("\r`2`%Castle`G99999 Stable`9 was."), std::string::npos);
  EXPECT_NE(mail.find("GOLD from `!A`G88888nne\r`G520"), std::string::npos);
}

TEST(RentLetter, UnwritableMailFileIsARunError) {
  LordDir dir;
  ::mkdir(dir.File("MAIL2.DAT").c_str(), 0755);
  ChildResult r = Letter(dir, 2, LetterForm::Card);
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.exitCode, 5);
  ASSERT_FALSE(r.consoleLog.empty());
  EXPECT_EQ(r.consoleLog.back().rfind("Runtime error 5 at ", 0), 0u);
}

namespace {
// Writers held between their look at the mail file's tail and their cut of
// it. Each goes on once every other writer has looked too or is waiting for
// the mail file's lock, and every writer that looked before it is done.
// Without the lock all of them find the same end mark, and each cut takes
// away the letters written before it, every time; with it, the others wait
// their turn. The writers keep a journal of lines "<what> <node>".
struct Gate {
  std::string journal;
  int node = -1;
  int nodes = 0;
  bool looked = false;
  bool waited = false;
} gate;

void Journal(const char* what) {
  const std::string line = std::string(what) + " " + std::to_string(gate.node) + "\n";
  int fd = ::open(gate.journal.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(91);
  ::close(fd);
}

void HoldWhileOthersLook() {
  const timespec start = [] {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
  }();
  for (;;) {
    std::vector<int> lookedInOrder;
    std::vector<bool> waits(static_cast<std::size_t>(gate.nodes)), done(waits);
    std::ifstream in(gate.journal);
    std::string what;
    for (int n; in >> what >> n;) {
      if (what == "looked") lookedInOrder.push_back(n);
      if (what == "waits") waits[static_cast<std::size_t>(n)] = true;
      if (what == "done") done[static_cast<std::size_t>(n)] = true;
    }
    bool everyoneThere = true, turn = true;
    for (int n = 0; n < gate.nodes; ++n)
      everyoneThere = everyoneThere && (waits[static_cast<std::size_t>(n)] ||
                                        std::count(lookedInOrder.begin(), lookedInOrder.end(), n) > 0);
    for (int n : lookedInOrder) {
      if (n == gate.node) break;
      turn = turn && done[static_cast<std::size_t>(n)];
    }
    if (everyoneThere && turn) return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > 20) ::_exit(90);  // the gate never opened
    timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

// The first write to the mail file is the cut at the end mark.
int PauseBeforeTheCut(const char* operation, const std::string& hostPath) {
  if (std::string(operation) == "write" && hostPath.find("MAIL") != std::string::npos && !gate.looked) {
    gate.looked = true;
    Journal("looked");
    HoldWhileOthersLook();
  }
  return 0;
}

void NoteLockWait() {
  if (gate.waited) return;
  gate.waited = true;
  Journal("waits");
}

std::string FromPayer(std::string letter, int node) {
  const std::string ann = "GOLD from `!Ann";
  return letter.replace(letter.find(ann), ann.size(), ann + std::to_string(node));
}
}  // namespace

// Nodes paying rent to one owner at once, into a mail file that LORD left
// ending in its Ctrl-Z: every letter is kept, whatever the order.
TEST(RentLetter, NodesWritingAtOnceKeepEveryLetter) {
  const std::string lord = "\r\n`2Turgon: `0welcome back to the realm!\r\n";
  for (int nodes : {2, 4}) {
    SCOPED_TRACE(std::to_string(nodes) + " nodes");
    LordDir dir, scratch;
    dir.Write("MAIL3.DAT", lord + "\x1a");
    NodesAtOnce result;
    ASSERT_NO_FATAL_FAILURE(RunNodesAtOnce(
        dir.path(), nodes,
        [&](int node) {
          gate = Gate{scratch.File("JOURNAL"), node, nodes};
          SetFileFaultHook(PauseBeforeTheCut);
          SetLockWaitHook(NoteLockWait);
          currentProperty = PropertyRecord{};
          currentProperty.propertyName = "Castle Stable";
          currentProperty.rent = 520;
          dropInfo.alias = "`!Ann" + std::to_string(node);
        },
        [](int node) {
          WriteRentLetter(3, node % 2 ? LetterForm::Quick : LetterForm::Card);
          Journal("done");
        },
        result));
    EXPECT_EQ(result.exitCodes, (std::map<int, int>{{0, nodes}}));
    const std::string mail = dir.Read("MAIL3.DAT");
    EXPECT_EQ(mail.substr(0, lord.size()), lord);
    std::size_t letters = lord.size();
    for (int node = 0; node < nodes; ++node) {
      const std::string letter = FromPayer(node % 2 ? kQuickLetter : kCardLetter, node);
      const std::size_t at = mail.find(letter);
      EXPECT_NE(at, std::string::npos) << "the letter of node " << node << " is lost";
      if (at != std::string::npos) {
        EXPECT_EQ(mail.find(letter, at + 1), std::string::npos) << "the letter of node " << node << " twice";
      }
      letters += letter.size();
    }
    EXPECT_EQ(mail.size(), letters) << "nothing but LORD's mail and the letters";
  }
}
