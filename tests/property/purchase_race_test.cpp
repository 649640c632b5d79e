// Buyers on several nodes at once: real processes racing for one property.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "platform/dosfile.h"
#include "tests/property/property_fixtures.h"

namespace {
// Goes in as record 0, with kOuthouse behind it as record 1. The contested square 1 is therefore
// the second record, bytes 780 to 1559, and this one must come through untouched.
const PropertyFixture kStable{3, "Castle Stable", 2100, 520};
const PropertyFixture kOuthouse{1, "Barak's Outhouse", 1500, 430};

// Names and aliases differ per buyer, so the record tells who won: Buyer(0) is "Buyer 0" with
// alias "`1B0".
TestPlayer Buyer(int i) {
  TestPlayer p;
  p.firstName = "Buyer";
  p.lastName = std::to_string(i);
  p.alias = "`" + std::to_string(i + 1) + "B" + std::to_string(i);
  return p;
}

// One node: draws the card (record read, for sale), says so on `ready`,
// waits until `go` closes, answers Y, and reports its money on `results`.
pid_t StartBuyer(const LordDir& dir, int i, const int (&readyFd)[2], const int (&goFd)[2], const int (&resultsFd)[2]) {
  // The parent returns at once with the pid. The child must leave through _exit, or it would carry
  // on with the parent's test.
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only the parent may hold the ends it closes to signal.
  ::close(readyFd[0]);
  ::close(goFd[1]);
  ::close(resultsFd[0]);
  const int ready = readyFd[1], go = goFd[0], results = resultsFd[1];
  if (::chdir(dir.path().c_str()) != 0) ::_exit(90);
  static FakePlatform fake;
  platform = &fake;
  AddKeys(fake.localKeys, "y");
  BeginTestVisit(false, Buyer(i));
  game.daily.position = 1;
  game.daily.moneyOnHand = 5000;
  // Each buyer has seen status 5 before the start signal, so the purchase itself must notice that
  // another was faster.
  if (!FindProperty(1) || currentProperty.status != 5) ::_exit(91);
  char c = 'r';
  if (::write(ready, &c, 1) != 1) ::_exit(92);
  // No byte is ever sent on `go`; read returns 0 once every copy of the write end is closed. A
  // copy left open in any process would keep the buyers waiting.
  while (::read(go, &c, 1) > 0) {
  }
  MoveCursor(5, 18);
  OfferPurchase();
  // The whole line goes out in one write, since short pipe writes are not mixed with those of
  // other processes.
  std::string line = std::to_string(i) + " " + std::to_string(game.daily.moneyOnHand) + "\n";
  if (::write(results, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(93);
  ::_exit(0);
}

// An end closed early must be set to -1, or the destructor would close that number again, perhaps
// after it was given to another file.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() { CloseBoth(); }
  void CloseBoth() {
    for (int& f : fd)
      if (f >= 0) ::close(f), f = -1;
  }
};

// Returns when the last write end is closed, so the caller has to close its own copy first.
std::string ReadAll(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}
}  // namespace

TEST(PurchaseRace, BuyersAtTheSameMomentEndWithOneOwnerAndOnePayment) {
  constexpr int kBuyers = 4;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    LordDir dir;
    dir.Write("PROPERTY.DAT", PropertyFile({kStable, kOuthouse}));
    Pipe ready, go, results;
    std::vector<pid_t> pids;
    for (int i = 0; i < kBuyers; ++i) pids.push_back(StartBuyer(dir, i, ready.fd, go.fd, results.fd));
    ::close(ready.fd[1]), ready.fd[1] = -1;
    ::close(results.fd[1]), results.fd[1] = -1;
    ::close(go.fd[0]), go.fd[0] = -1;
    char c;
    // One byte per buyer: after the fourth, all have read the record as for sale.
    for (int i = 0; i < kBuyers; ++i) ASSERT_EQ(::read(ready.fd[0], &c, 1), 1);
    ::close(go.fd[1]), go.fd[1] = -1;  // all buy now
    std::string report = ReadAll(results.fd[0]);
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::map<int, int> money;
    std::istringstream in(report);
    int who, left;
    while (in >> who >> left) money[who] = left;
    ASSERT_EQ(money.size(), static_cast<std::size_t>(kBuyers)) << report;
    int payers = 0, winner = -1;
    for (auto [i, m] : money) {
      // The winner pays 1500 of 5000 and keeps 3500; the others must still have 5000.
      if (m == 3500) ++payers, winner = i;
      else EXPECT_EQ(m, 5000) << i;
    }
    ASSERT_EQ(payers, 1) << report;
    std::string after = dir.Read("PROPERTY.DAT");
    ASSERT_EQ(after.size(), 2u * 780u);
    PropertyRecord r = RecordAt(after, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.ownerRealName, "Buyer " + std::to_string(winner));
    EXPECT_EQ(r.ownerAlias, Buyer(winner).alias);
    // PropertyFile salts each record with its index, so salt 0 gives the original first record.
    EXPECT_EQ(after.substr(0, 780), PropertyBytes(kStable, 0));
  }
}

// The weekly maintenance holds the whole file while it passes; a purchase
// waits for it and then sees the record as the pass left it.
TEST(PurchaseRace, PurchaseWaitsForAWholeFileLock) {
  LordDir dir;
  dir.Write("PROPERTY.DAT", PropertyFile({kStable, kOuthouse}));
  RecordFile held;
  ASSERT_EQ(held.Open(dir.File("PROPERTY.DAT"), FileAccess::ReadWrite, 780), 0);
  Pipe ready, go, results;
  pid_t pid = StartBuyer(dir, 0, ready.fd, go.fd, results.fd);
  ::close(ready.fd[1]), ready.fd[1] = -1;
  ::close(results.fd[1]), results.fd[1] = -1;
  ::close(go.fd[0]), go.fd[0] = -1;
  char c;
  ASSERT_EQ(::read(ready.fd[0], &c, 1), 1);
  // Locked after the buyer's lookup and before `go` closes, so that the lookup succeeds and the
  // purchase meets the lock.
  ASSERT_EQ(held.LockRecords(0, 0, true), 0);
  ::close(go.fd[1]), go.fd[1] = -1;
  ::usleep(300 * 1000);
  int status = 0;
  // With WNOHANG, 0 means the child is still running.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the purchase did not wait for the lock";
  PropertyFixture taken = kOuthouse;
  taken.status = 1;
  taken.ownerRealName = "Bo Baker";
  taken.ownerAlias = "`@Bo";
  std::string bytes = PropertyBytes(taken, 1);
  ASSERT_EQ(held.Seek(1), 0);
  // Written before the unlock, so the waiting buyer finds the property sold and, despite answering
  // Y, keeps its 5000.
  ASSERT_EQ(held.Write(reinterpret_cast<const uint8_t*>(bytes.data())), 0);
  held.Unlock(0, 0);
  std::string report = ReadAll(results.fd[0]);
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(report, "0 5000\n");
  EXPECT_EQ(RecordAt(dir.Read("PROPERTY.DAT"), 1).ownerAlias, "`@Bo");
}
