/*
 * Runs many deedcr nodes at once on one LORD directory and holds the data files against what the
 * callers' screens showed. In each round RunLoad gives every node a thread with a Visit, which
 * answers prompts, reads the output through a Stream and keeps the caller's Money up to date from
 * it. A visit cut off on purpose must be settled from the files before its log is merged, because
 * the next round starts from that Money. The purchases and letters gathered over the rounds are
 * checked against the property and mail files at the end.
 */
#include "tests/load/load_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/le.h"
#include "door/host_player.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "game/squares/squares.h"
#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

namespace {
const std::string kDeedcr = std::string(DEED_BUILD_DIR) + "/deedcr";

// A clock that does not jump when the system time is set. The values mean something only against
// each other, but all visit threads share the clock, so times from different visits can be
// compared.
long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The day of the month in local time. World takes it once, so all rounds of a run are compared
// with the same day.
int Today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_mday;
}

// Keeps the low 32 bits as a signed number, the way the game's money overflows: 2147483647 + 1
// becomes -2147483648. The sum has to be made in 64 bits first, since overflow of int32_t itself
// is undefined.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The alias as the caller sees it: colour codes taken out.
std::string Shown(const std::string& coded) {
  // A backtick before any other character is ordinary text and stays. "`1Rider00`%x" becomes
  // "Rider00x".
  static const std::string kCodes = "1234567890!@#$%";
  std::string out;
  for (std::size_t i = 0; i < coded.size(); ++i) {
    if (coded[i] == '`' && i + 1 < coded.size() && kCodes.find(coded[i + 1]) != std::string::npos) {
      ++i;
      continue;
    }
    out += coded[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// The caller's stream: ANSI taken out, with the cursor place of the bytes
// that matter (the die's pips and the token) and when each part arrived.

struct Mark {
  std::size_t at;  // index into plain
  // Counted from 1, and taken before the byte itself moves the cursor on.
  int column, row;
  char ch;
};

// The parser's state lives between calls, so an escape sequence split over two chunks is still
// removed whole. Line ends and form feeds move the cursor but are not put into plain: texts on
// different rows follow one another there without a gap, and the markers searched for rely on
// that.
struct Stream {
  std::string plain;
  std::vector<Mark> marks;
  std::vector<std::pair<std::size_t, long>> arrivals;  // plain size after a chunk, time
  int column = 1, row = 1;
  int state = 0;  // 0 text, 1 after ESC, 2 in CSI
  std::string params;

  void Feed(const std::string& bytes) {
    for (char c : bytes) Put(c);
    arrivals.push_back({plain.size(), NowMs()});
  }
  // Finds the first chunk after which plain was longer than the index. With sizes 10 and 25, index
  // 9 belongs to the first chunk and index 10 to the second. An index past the end gets the last
  // chunk's time, or the present time if nothing has come.
  long TimeOf(std::size_t at) const {
    for (const auto& [size, t] : arrivals)
      if (size > at) return t;
    return arrivals.empty() ? NowMs() : arrivals.back().second;
  }
  void Put(char c) {
    if (state == 1) {
      // Only ESC [ opens a sequence with parameters. With any other byte the two are dropped and
      // text goes on.
      state = c == '[' ? 2 : 0;
      params.clear();
      return;
    }
    if (state == 2) {
      if ((c >= '0' && c <= '9') || c == ';') {
        params += c;
        return;
      }
      // Any other byte ends the sequence. Only f and H move the cursor here; colours and the rest
      // are dropped.
      state = 0;
      if (c == 'f' || c == 'H') {
        // A missing number means 1. For "ESC[H" sscanf stores nothing, and the cursor goes to the
        // top left corner.
        int r = 1, col = 1;
        std::sscanf(params.c_str(), "%d;%d", &r, &col);
        row = r;
        column = col;
      }
      return;
    }
    switch (c) {
      case 27: state = 1; return;
      case 12: row = column = 1; return;
      case '\r': column = 1; return;
      case '\n': ++row; return;
      // Moves the cursor only. The character stepped back over stays in plain, so plain is a
      // record of what was sent, not of what is left on the screen.
      case 8: if (column > 1) --column; return;
      default: break;
    }
    // The index is that of the byte about to be added, so the mark can be sorted among the texts
    // found in plain.
    if (c == '*' || c == 2) marks.push_back({plain.size(), column, row, c});
    plain += c;
    ++column;
  }
};

// ---------------------------------------------------------------------------
// What the files hold.

struct Property {
  std::string name;
  int32_t cost = 0, rent = 0;
};

// The properties by square, read before anyone plays, as the measure for the costs, rents and
// names on the screens. Two records for one square would fall together here, and RunLoad's
// comparison of record counts would then fail. A partial record at the end is not read.
std::map<int, Property> LoadCatalogue(const LordDir& dir) {
  std::map<int, Property> out;
  std::string bytes = dir.Read("PROPERTY.DAT");
  for (std::size_t at = 0; at + kPropertyRecordSize <= bytes.size(); at += kPropertyRecordSize) {
    PropertyRecord r;
    DecodePropertyRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at), r);
    out[r.square] = {r.propertyName, r.cost, r.rent};
  }
  return out;
}

// The records as they stand now, in file order, with status and owner. The file is read afresh on
// each call, because nodes may have changed it in between.
std::vector<PropertyRecord> ReadProperties(const LordDir& dir) {
  std::vector<PropertyRecord> out;
  std::string bytes = dir.Read("PROPERTY.DAT");
  for (std::size_t at = 0; at + kPropertyRecordSize <= bytes.size(); at += kPropertyRecordSize) {
    PropertyRecord r;
    DecodePropertyRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at), r);
    out.push_back(r);
  }
  return out;
}

std::vector<DailyRecord> ReadDaily(const LordDir& dir) {
  std::vector<DailyRecord> out;
  std::string bytes = dir.Read("DCR.DAT");
  for (std::size_t at = 0; at + kDailyRecordSize <= bytes.size(); at += kDailyRecordSize) {
    DailyRecord r;
    DecodeDailyRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at), r);
    out.push_back(r);
  }
  return out;
}

struct Letter {
  // Stays -1 while the screen has not yet named the owner who gets the letter.
  int recipient = -1;
  std::string payer;  // alias as coded
  std::string property;
  int32_t amount = 0;
  bool card = false;
  bool operator<(const Letter& o) const {
    return std::tie(recipient, payer, property, amount, card) < std::tie(o.recipient, o.payer, o.property, o.amount, o.card);
  }
  // Equality and order both go over all five fields, so a multiset keeps two rents of the same
  // amount for the same property as two letters, and they can be struck off one by one.
  bool operator==(const Letter&) const = default;
};

// The two ways of paying rent leave different bytes: the card's letter has CR LF and eight lines
// ending in "`b", the rent screen's has CR alone and seven lines ending in "`G". The line end
// comes before each line, so a letter has none behind it and the next one can follow directly.
std::string LetterBytes(const Letter& l) {
  const std::string amount = std::to_string(l.amount);
  const std::string lines[] = {
      "`2",
      "`%     -*- Deedcroft Bank notifies you about your Renter -*-",
      "`2 -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-",
      "`2`9The Deedcroft bank sends you a letter saying how nice the stay at",
      "`2`%" + l.property + "`9 was.They have sent you a check for the rent owed",
      "`2`9You have recieved a check for `%" + amount + "`9 GOLD from " + l.payer,
      std::string(l.card ? "`b" : "`G") + amount,
  };
  const std::string end = l.card ? "\r\n" : "\r";
  std::string out;
  // The card's letter starts with the "`2" line twice, which makes eight lines out of the seven in
  // the table.
  if (l.card) out += end + lines[0];
  for (const auto& line : lines) out += end + line;
  return out;
}

// Splits a mail file into the module's letters behind `seed`; anything that
// is not a whole letter is reported.
std::vector<Letter> ParseMail(const std::string& bytes, std::size_t from, int recipient,
                              std::vector<std::string>& problems) {
  std::vector<Letter> out;
  std::size_t at = from;
  const std::string head = "`%     -*- Deedcroft Bank notifies you about your Renter -*-";
  // Each turn takes one letter, starting where the last one stopped.
  while (at < bytes.size()) {
    Letter l;
    l.recipient = recipient;
    // The first two bytes tell the kind. In a rent screen letter the CR is followed by the first
    // line's backtick, so it cannot be taken for CR LF.
    l.card = bytes.compare(at, 2, "\r\n") == 0;
    const std::string end = l.card ? "\r\n" : "\r";
    // Lines 5, 6 and 7 carry the values; the rest is fixed.
    std::vector<std::string> lines;
    std::size_t p = at;
    int want = l.card ? 8 : 7;
    for (int i = 0; i < want && p < bytes.size(); ++i) {
      if (bytes.compare(p, end.size(), end) != 0) break;
      p += end.size();
      // A line runs to the next CR, which is either its successor's line end, the start of the
      // next letter, or missing at the end of the file.
      std::size_t next = bytes.find('\r', p);
      if (next == std::string::npos) next = bytes.size();
      lines.push_back(bytes.substr(p, next - p));
      p = next;
    }
    bool ok = static_cast<int>(lines.size()) == want;
    if (ok) {
      // Skips the card letter's extra first line, so that the same offsets serve both kinds.
      const std::size_t k = l.card ? 1 : 0;
      const std::string& l5 = lines[k + 4];
      const std::string& l6 = lines[k + 5];
      const std::string& l7 = lines[k + 6];
      const std::string p5 = "`2`%", s5 = "`9 was.They have sent you a check for the rent owed";
      const std::string p6 = "`2`9You have recieved a check for `%", m6 = "`9 GOLD from ";
      // These tests also guard the cutting below: the property line must be longer than its fixed
      // parts together, otherwise the length passed to substr would go below zero and wrap.
      ok = lines[k + 1] == head && l5.rfind(p5, 0) == 0 && l5.size() > p5.size() + s5.size() &&
           l5.compare(l5.size() - s5.size(), s5.size(), s5) == 0 && l6.rfind(p6, 0) == 0 &&
           l6.find(m6) != std::string::npos && l7.size() > 2;
      if (ok) {
        l.property = l5.substr(p5.size(), l5.size() - p5.size() - s5.size());
        std::size_t m = l6.find(m6);
        l.amount = static_cast<int32_t>(std::atol(l6.substr(p6.size(), m - p6.size()).c_str()));
        l.payer = l6.substr(m + m6.size());
        // Builds the letter again from the values read and compares all its bytes. This covers the
        // fixed lines not looked at above, and the last line, whose amount must equal the one in
        // the text.
        ok = bytes.compare(at, p - at, LetterBytes(l)) == 0;
      }
    }
    if (!ok) {
      problems.push_back("MAIL" + std::to_string(recipient) + ".DAT: no whole letter at byte " + std::to_string(at));
      // Nothing tells where a next letter would begin after a broken one, so the rest of the file
      // is left unread.
      break;
    }
    out.push_back(l);
    at = p;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Callers and visits.

struct Caller {
  // The place in PLAYER.DAT counted from 0, and also the number in the name of the caller's MAIL
  // file.
  int record = 0;
  TestPlayer player;
  bool plays = false;
  std::string realName() const { return player.firstName + " " + player.lastName; }
};

struct Money {
  // Square 18 is GO, where a new caller stands. The value goes above 18 between a throw past GO
  // and the GO pass that takes 18 off.
  int pos = 18;
  int32_t money = 10000;
  int32_t bank = 0;
  // Stands for propertyStatus in DCR.DAT: 1 when set, 5 otherwise.
  bool bought = false;
  // Once set, a missing record in DCR.DAT counts as lost. While it is not set, a record that is
  // there counts as crossed.
  bool played = false;
};

struct Purchase {
  int caller;
  int square;
  int32_t cost;
  long time;
};

// AtPrompt cuts the node off instead of answering a prompt, AfterKey just after answering one of
// the two property prompts, when file work may be under way.
enum class Fault { None, AtPrompt, AfterKey };
// RunLoad casts a number from 0 to 3 to this type, so a value added or taken away here must be
// matched there.
enum class Cut { HangUp, Hup, Term, Kill };

// A write of the caller's record that the screen showed: a debit, written
// through to DCR.DAT right before its effect (a property owned, a letter in
// the owner's mail). The state is what the record holds from then on.
struct Checkpoint {
  Money state;
  bool purchase = false;  // else a rent letter
  int square = 0;
  int32_t amount = 0;
  Letter letter;
  bool recipientKnown = true;
  // A rent is named on screen before its debit: made for sure only once a
  // prompt drawn after the debit shows (the card's next one; on the rent
  // screen, whose prompt comes before the debit, the one after that).
  int promptsToConfirm = 0;

  // Whether `l` in the mail is this rent's letter (its owner, when unknown,
  // any).
  bool Matches(const Letter& l) const {
    // The payer is not compared: both users of this function look only at letters of the one
    // caller whose visit it is.
    return (!recipientKnown || l.recipient == letter.recipient) && l.property == letter.property &&
           l.amount == letter.amount && l.card == letter.card;
  }
};

struct VisitPlan {
  int caller = 0;
  int node = 1;
  Fault fault = Fault::None;
  Cut cut = Cut::HangUp;
  // A visit that shows fewer prompts than this ends normally, without its planned fault.
  int atPrompt = 0;  // fault at or after this many prompts
  // Seeds the visit's own generator, so its answers do not depend on how the threads happen to
  // run.
  unsigned seed = 1;
  long startDelayMs = 0;
};

struct VisitLog {
  VisitPlan plan;
  Money start, end;
  int exitCode = -1;
  bool timedOut = false;
  bool cut = false;
  bool killed = false;
  // Stays -1 when nothing was lost, so an amount of 0 can still be told apart.
  int32_t lostToKill = -1;  // the one amount a kill took: debited, its effect never made
  std::vector<Purchase> purchases;
  std::vector<std::pair<Letter, long>> letters;  // rent seen on screen, with its time
  int refusals = 0;
  int rents = 0;
  long maintStart = -1, maintEnd = -1;
  // Set when this node listed the property records, which tells the node that did the maintenance
  // from one that only showed the waiting text.
  bool maintRecords = false;
  int crossed = 0;
  std::vector<std::string> problems;
};

// Texts at which the module waits for a key; the latest one in the stream wins.
const char* const kPrompts[] = {
    "< Tap a Key >", "SEE THE RULES", "Throw the Dice", "for card", "Are you interested", "buy this property",
    "What would you like to do", "How much do you want", "Do you wish to purchase", "CHOICE", "you [",
    "Try again later...", "be escorted to jail", "Press", "PRESS", "< Continue >", "<More>",
};

// Token places by square, as the board draws them.
constexpr int kTokenPlaces[19][2] = {
    {5, 2},  {16, 2}, {26, 2}, {36, 2}, {46, 2}, {56, 2},  {65, 2},  {65, 7}, {65, 12}, {65, 20},
    {55, 20}, {46, 20}, {36, 20}, {26, 20}, {16, 20}, {6, 20}, {6, 15}, {6, 10}, {5, 2},
};

struct World {
  World() = default;
  // The directory is made under the first mount, and the others must show the same file system.
  // The directory's last path component is then put behind each mount's path, which gives every
  // mount its own way to the same files.
  explicit World(const std::vector<std::string>& mounts) : dir(mounts.empty() ? "" : mounts[0]) {
    const std::string name = dir.path().substr(dir.path().rfind('/') + 1);
    for (const std::string& m : mounts) nodeDirs.push_back(m + "/" + name);
  }
  // The LORD directory as a node sees it: through its machine's mount.
  const std::string& NodeDir(int node) const {
    // With two mounts, node 1 goes through the second, node 2 through the first, and so on in
    // turn. Without mounts all nodes share the directory's own path.
    return nodeDirs.empty() ? dir.path() : nodeDirs[static_cast<std::size_t>(node) % nodeDirs.size()];
  }
  LordDir dir;
  std::vector<std::string> nodeDirs;
  std::vector<Caller> callers;
  std::map<int, Property> catalogue;
  std::map<std::string, int> callerByShownAlias;
  std::map<std::string, int> callerByAlias;
  std::map<int, std::string> seeds;  // mail files LORD left, ending in Ctrl-Z
  int today = Today();
};

// Reads an optional minus and at least one digit, and stops at the first other character: "-250
// GOLD" gives -250. Without a digit it returns false and leaves v as it was.
bool ParseInt(const std::string& s, std::size_t at, int64_t& v) {
  std::size_t p = at;
  bool neg = false;
  if (p < s.size() && s[p] == '-') neg = true, ++p;
  std::size_t digits = p;
  int64_t n = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') n = n * 10 + (s[p++] - '0');
  if (p == digits) return false;
  v = neg ? -n : n;
  return true;
}

// Drives one visit and follows the caller's money and position on screen.
class Visit {
 public:
  // Keeps a reference to the world and a pointer into its callers, so the world must outlive the
  // visit and its list of callers may not grow meanwhile. Both states count as played from the
  // start, so a visit cut off early still has to leave a record.
  Visit(const World& w, const VisitPlan& plan, const Money& start) : w_(w), log_(), rng_(plan.seed) {
    log_.plan = plan;
    log_.start = start;
    log_.start.played = true;
    log_.end = start;
    log_.end.played = true;
    me_ = &w.callers[static_cast<std::size_t>(plan.caller)];
  }

  // Reads output, looks for the newest unanswered prompt, applies what the screen told up to it,
  // then sends a key or cuts the node off. It goes on until the node ends, a cut falls or the time
  // is up. What arrives after the last prompt is applied at the end, so a purchase confirmed
  // during the exit still counts.
  VisitLog Run(int timeoutMs) {
    const std::string& where = w_.NodeDir(log_.plan.node);
    PtyProcess p({kDeedcr, std::to_string(log_.plan.node), where}, where);
    std::size_t fed = 0, answered = 0;
    int prompts = 0;
    bool faultDone = false;
    long end = NowMs() + timeoutMs;
    while (true) {
      if (NowMs() > end) {
        log_.timedOut = true;
        Problem("visit timed out; last screen text: " + Tail());
        break;
      }
      p.Drain(15);
      if (p.output().size() > fed) {
        // Two kinds of position are in use: fed counts raw bytes of the output, while answered and
        // scanned_ count characters of plain.
        s_.Feed(p.output().substr(fed));
        fed = p.output().size();
      }
      std::size_t best = std::string::npos;
      const char* which = nullptr;
      for (const char* pr : kPrompts) {
        std::size_t at = s_.plain.rfind(pr);
        if (at != std::string::npos && at >= answered && (best == std::string::npos || at > best)) best = at, which = pr;
      }
      if (which) {
        // Has to come before the key is chosen. The bank answers depend on the balances just
        // shown, and a checkpoint must exist before its prompts can be counted.
        Apply(scanned_, best);
        scanned_ = best;
        ++prompts;
        // Only the latest write can still be in doubt, because each prompt that shows up brings
        // its confirmation one step nearer.
        if (!checkpoints_.empty() && checkpoints_.back().promptsToConfirm > 0) --checkpoints_.back().promptsToConfirm;
        const std::string prompt = which;
        // Standing on GO, the pass counts from 0 before it throws.
        if (prompt == "Throw the Dice" && log_.end.pos == 18) log_.end.pos = 0;
        const bool propertyPrompt = prompt == "Are you interested" || prompt == "buy this property";
        // The prompt stays unanswered. The short random wait before the cut spreads the cuts over
        // what the node does after drawing the prompt.
        if (!faultDone && log_.plan.fault == Fault::AtPrompt && prompts >= log_.plan.atPrompt) {
          ::usleep(static_cast<useconds_t>(rng_() % 30000));
          CutOff(p);
          faultDone = true;
          break;
        }
        std::string key = KeyFor(prompt);
        lastPrompt_ = prompt;
        lastKey_ = key;
        if (propertyPrompt) {
          // What this key starts is told by the stream from here on.
          boughtLast_ = false;
          checkpointsAtKey_ = checkpoints_.size();
        }
        p.Send(key);
        // All text so far counts as answered, also any that came behind the prompt. Otherwise the
        // same prompt would be found again and get a second key.
        answered = s_.plain.size();
        if (!faultDone && log_.plan.fault == Fault::AfterKey && propertyPrompt && prompts >= log_.plan.atPrompt) {
          // A kill lands anywhere in the file work the key starts (the
          // record's debit is synced to the disk first, which takes a while).
          const unsigned window = log_.plan.cut == Cut::Kill ? 8000 : 1500;
          ::usleep(static_cast<useconds_t>(rng_() % window));
          CutOff(p);
          faultDone = true;
          break;
        }
        continue;
      }
      // Asked only when no prompt is open: the node has ended if there is an exit code.
      if (p.Wait(0) != -1) break;
    }
    // The exit comes first and the remaining output after it, so the last texts are complete when
    // they are applied.
    log_.exitCode = p.Wait(20000);
    if (p.output().size() > fed) s_.Feed(p.output().substr(fed));
    Apply(scanned_, s_.plain.size());
    scanned_ = s_.plain.size();
    // A kill leaves no exit path; every other cut ends through it.
    const int expected = log_.cut && log_.plan.cut == Cut::Kill ? 128 + SIGKILL : 0;
    if (log_.exitCode != expected)
      Problem("exit code " + std::to_string(log_.exitCode) + "; stderr: " + p.errors());
    if (!log_.cut && !log_.timedOut && s_.plain.find("Thanks for using") == std::string::npos)
      Problem("the visit did not end through the exit path");
    return log_;
  }

  // What the stream leaves open after a cut right behind a property key.
  bool CutBehindPropertyKey() const { return log_.cut && log_.plan.fault == Fault::AfterKey; }
  const std::string& lastPrompt() const { return lastPrompt_; }
  const std::string& lastKey() const { return lastKey_; }
  // Cleared when a property key is sent, so it speaks only of what followed that key.
  bool boughtSeenLast() const { return boughtLast_; }
  // The rent screen has shown the new balance but not yet the owner. The amount is already off the
  // money then, while no letter has been logged.
  bool pendingQuickLetter() const { return pendingQuick_; }
  // The last rent the screen named may not have been taken yet.
  bool rentUnconfirmed() const { return !checkpoints_.empty() && checkpoints_.back().promptsToConfirm > 0; }
  const std::vector<Checkpoint>& checkpoints() const { return checkpoints_; }
  // Writes the screen showed before the last property key was sent.
  std::size_t checkpointsAtKey() const { return checkpointsAtKey_; }
  const Letter& pendingLetter() const { return pendingLetter_; }
  VisitLog& log() { return log_; }

 private:
  const World& w_;
  const Caller* me_;
  VisitLog log_;
  std::mt19937 rng_;
  Stream s_;
  // The end of the text already applied. Each stretch of plain goes through Apply once; a second
  // time would charge its purchases and rents again.
  std::size_t scanned_ = 0;
  std::string lastPrompt_, lastKey_;
  // The card on the screen and the bank screen's values.
  int32_t cardCost_ = 0, cardRent_ = 0;
  std::string cardOwner_;
  int32_t quickRent_ = 0;
  bool pendingQuick_ = false;
  Letter pendingLetter_;
  bool boughtLast_ = false;
  std::vector<Checkpoint> checkpoints_;
  std::size_t checkpointsAtKey_ = 0;
  // The balances as the bank screen printed them. The amounts to move are drawn from these, so
  // they stay within what the caller sees.
  int32_t shownHand_ = 0, shownBank_ = 0;
  // 'D' or 'W' while a deposit or withdrawal is under way, else 0. The amount is booked only once
  // the bank thanks the caller.
  char bankAction_ = 0;
  int32_t bankAmount_ = 0;

  void Problem(const std::string& what) {
    log_.problems.push_back(me_->realName() + " (node " + std::to_string(log_.plan.node) + "): " + what);
  }
  std::string Tail() const {
    std::string t = s_.plain.size() > 300 ? s_.plain.substr(s_.plain.size() - 300) : s_.plain;
    for (char& c : t)
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    return t;
  }

  // The flag is set for all four cuts. A kill also sets killed, which sends the visit to
  // ResolveKill instead of ResolveCut.
  void CutOff(PtyProcess& p) {
    log_.cut = true;
    switch (log_.plan.cut) {
      case Cut::HangUp: p.HangUp(); break;
      case Cut::Hup: p.Signal(SIGHUP); break;
      case Cut::Term: p.Signal(SIGTERM); break;
      case Cut::Kill:
        log_.killed = true;
        p.Signal(SIGKILL);
        break;
    }
  }

  std::string KeyFor(const std::string& prompt) {
    Money& m = log_.end;
    if (prompt == "< Tap a Key >") return " ";
    if (prompt == "SEE THE RULES") return "n";
    if (prompt == "Throw the Dice") return "t";
    if (prompt == "for card" || prompt == "< Continue >") return "\r";
    // Three out of four look at the card, the rest decline. On another caller's property both
    // answers lead to rent, but by different screens and with different letters.
    if (prompt == "Are you interested") return rng_() % 4 ? "y" : "n";
    if (prompt == "buy this property") return rng_() % 10 < 7 ? "y" : "n";
    if (prompt == "What would you like to do") {
      bankAction_ = 0;
      unsigned r = rng_() % 3;
      if (r == 0 && shownHand_ > 0) {
        bankAction_ = 'D';
        // The 1 added makes the upper limit possible: with 10000 on hand the amount lies between 0
        // and 4000, with 50 on hand between 0 and 50.
        bankAmount_ = static_cast<int32_t>(rng_() % (static_cast<unsigned>(std::min(shownHand_, 4000)) + 1));
        return "d";
      }
      if (r == 1 && shownBank_ > 0) {
        bankAction_ = 'W';
        bankAmount_ = static_cast<int32_t>(rng_() % (static_cast<unsigned>(shownBank_) + 1));
        return "w";
      }
      return "x";
    }
    if (prompt == "How much do you want") {
      // The last menu answer was to leave the bank, so an amount is not due. The 0 lets the visit
      // go on without moving money.
      if (!bankAction_) {
        Problem("amount asked for without a money screen");
        return "0\r";
      }
      return std::to_string(bankAmount_) + "\r";
    }
    if (prompt == "Do you wish to purchase") return "n";
    if (prompt == "CHOICE") return "r";
    if (prompt == "you [") return "a";
    (void)m;
    return " ";
  }

  // The events between two waits, in the order the caller saw them.
  enum Kind {
    kBoard, kGo, kCost, kOwner, kRent, kBought, kLate, kRentCard, kQuickRent, kQuickNow, kQuickOwner,
    kRefund, kTax, kChestGain, kChestLose, kChestTenth, kChestJail, kJailGold, kBail, kBankBank, kBankHand,
    kBankName, kPatronage, kMaintStart, kMaintRecord, kMaintEnd, kToken, kDiceFace,
  };
  // One thing the screen told. The place in plain puts it in order; number, text and cursor place
  // are filled in only for the kinds that have them.
  struct Ev {
    std::size_t at;
    Kind kind;
    int64_t n = 0;
    std::string text;
    int column = 0, row = 0;
  };

  void Find(std::vector<Ev>& evs, std::size_t a, std::size_t b, const std::string& marker, Kind kind,
            bool number = false, const char* until = nullptr, const char* after = nullptr) {
    const std::string& t = s_.plain;
    // Takes each place where the marker lies wholly between a and b. A match is passed over when
    // the number or the closing text asked for is not there, so a bare mention of the words makes
    // no event.
    for (std::size_t at = t.find(marker, a); at != std::string::npos && at + marker.size() <= b;
         at = t.find(marker, at + 1)) {
      Ev e{at, kind};
      std::size_t v = at + marker.size();
      if (number && !ParseInt(t, v, e.n)) continue;
      if (number && after) {
        std::size_t q = v + (t[v] == '-' ? 1 : 0);
        while (q < t.size() && t[q] >= '0' && t[q] <= '9') ++q;
        // The words behind the number must fit as well: "you GAIN " counts only when the digits
        // are followed by " GOLD".
        if (t.compare(q, std::strlen(after), after) != 0) continue;
      }
      if (until) {
        std::size_t u = t.find(until, v);
        if (u == std::string::npos || u > b) continue;
        e.text = t.substr(v, u - v);
      }
      evs.push_back(e);
    }
  }

  // Gathers the events between two positions of plain, sorts them by place and carries them out
  // one by one. The order matters, since a rent or purchase uses the amounts that the card named
  // just before.
  void Apply(std::size_t a, std::size_t b) {
    if (b <= a) return;
    std::vector<Ev> evs;
    Find(evs, a, b, "Money on Hand : $", kBoard, true);
    Find(evs, a, b, "You Have Passed", kGo);
    Find(evs, a, b, "Cost : $", kCost, true);
    // The owner is whatever stands between the two labels, which works because plain holds no line
    // ends.
    Find(evs, a, b, "Owned By : ", kOwner, false, "Rent : $");
    Find(evs, a, b, "Rent : $", kRent, true);
    Find(evs, a, b, "Thanks for your purchase", kBought);
    Find(evs, a, b, "Too late", kLate);
    Find(evs, a, b, "owns this property", kRentCard);
    Find(evs, a, b, "The Rent for this property is $", kQuickRent, true);
    Find(evs, a, b, "You now have $", kQuickNow, true);
    Find(evs, a, b, "The owner of this property is ", kQuickOwner, false, "They will be notified");
    Find(evs, a, b, "TAX REFUND", kRefund);
    Find(evs, a, b, "TAX MAN", kTax);
    Find(evs, a, b, "you GAIN ", kChestGain, true, nullptr, " GOLD");
    Find(evs, a, b, "you LOOSE ", kChestLose, true, nullptr, " GOLD");
    Find(evs, a, b, "You LOOSE 10% of your Gold on Hand", kChestTenth);
    Find(evs, a, b, "escorted to JAIL", kChestJail);
    Find(evs, a, b, "GOLD : $ ", kJailGold, true);
    Find(evs, a, b, "BAIL : $ ", kBail, true);
    Find(evs, a, b, "Deedcroft BANK: $", kBankBank, true);
    Find(evs, a, b, "Gold on Hand : $", kBankHand, true);
    Find(evs, a, b, "Name of Account Holder : ", kBankName, false, "LORD Alias");
    Find(evs, a, b, "for your Patronage", kPatronage);
    Find(evs, a, b, "Please wait doing Property maintenance", kMaintStart);
    Find(evs, a, b, "Record number: ", kMaintRecord);
    Find(evs, a, b, "Finished doing maintenance", kMaintEnd);
    // The die's pips: the distinct places of its face.
    std::set<std::pair<int, int>> pips;
    std::size_t firstPip = std::string::npos;
    for (const Mark& m : s_.marks) {
      if (m.at < a || m.at >= b) continue;
      // Only asterisks within the die's area are pips. The set drops a pip drawn twice at one
      // place, so a redrawn face still counts right.
      if (m.ch == '*' && m.column >= 52 && m.column <= 56 && m.row >= 8 && m.row <= 10) {
        pips.insert({m.column, m.row});
        // The throw takes its place in the order from the first pip drawn, ahead of the token that
        // is then drawn on the new square.
        if (firstPip == std::string::npos) firstPip = m.at;
      } else if (m.ch == 2) {
        Ev e{m.at, kToken};
        e.column = m.column;
        e.row = m.row;
        evs.push_back(e);
      }
    }
    if (!pips.empty()) {
      Ev e{firstPip, kDiceFace};
      e.n = static_cast<int64_t>(pips.size());
      evs.push_back(e);
    }
    // The searches ran marker by marker, so the events are not yet in screen order. Those at the
    // same place keep the order of the searches.
    std::stable_sort(evs.begin(), evs.end(), [](const Ev& x, const Ev& y) { return x.at < y.at; });
    // The gain and loss texts change money only when a card was shown in the same stretch. If none
    // is found the position is npos, which is not below b.
    bool chest = s_.plain.find("Your CARD", a) < b;
    for (const Ev& e : evs) Do(e, chest);
  }

  // Null on a square that has no property, so callers must test it.
  const Property* Here() const {
    auto it = w_.catalogue.find(log_.end.pos);
    return it == w_.catalogue.end() ? nullptr : &it->second;
  }

  void Do(const Ev& e, bool chest) {
    Money& m = log_.end;
    switch (e.kind) {
      case kBoard:
        // A difference is reported once and the screen's figure is then taken over, so that one
        // wrong step does not bring a report with each later board.
        if (e.n != m.money)
          Problem("board shows money " + std::to_string(e.n) + ", expected " + std::to_string(m.money));
        m.money = static_cast<int32_t>(e.n);
        break;
      case kGo:
        m.money = Wrap(static_cast<int64_t>(m.money) + 10000);
        // 21 becomes 3. A throw that lands exactly on 18 stays there until the next throw begins.
        if (m.pos > 18) m.pos -= 18;
        break;
      case kDiceFace:
        if (e.n < 1 || e.n > 6) Problem("die face with " + std::to_string(e.n) + " pips");
        // GO counts as 0 for the throw: a 4 from square 18 leads to 4, while a 6 from 15 leads to
        // 21, which stands until the GO pass.
        if (m.pos == 18) m.pos = 0;
        m.pos += static_cast<int>(e.n);
        break;
      case kToken:
        // Past GO the position is still above 18 and has no place on the board, so there is
        // nothing to compare.
        if (m.pos >= 1 && m.pos <= 18 &&
            (kTokenPlaces[m.pos][0] != e.column || kTokenPlaces[m.pos][1] != e.row))
          Problem("token at " + std::to_string(e.column) + "," + std::to_string(e.row) + " for square " +
                  std::to_string(m.pos));
        break;
      case kCost: {
        cardCost_ = static_cast<int32_t>(e.n);
        const Property* here = Here();
        if (!here || here->cost != cardCost_)
          Problem("card for cost " + std::to_string(e.n) + " on square " + std::to_string(m.pos));
        break;
      }
      case kOwner: cardOwner_ = e.text; break;
      case kRent: cardRent_ = static_cast<int32_t>(e.n); break;
      case kBought: {
        boughtLast_ = true;
        // Money and ownership are changed before the checkpoint copies them: its state is what the
        // record holds after the debit.
        m.money = Wrap(static_cast<int64_t>(m.money) - cardCost_);
        m.bought = true;
        log_.purchases.push_back({log_.plan.caller, m.pos, cardCost_, s_.TimeOf(e.at)});
        Checkpoint c{m, true, m.pos, cardCost_};
        checkpoints_.push_back(c);
        break;
      }
      case kLate: ++log_.refusals; break;
      case kRentCard: {
        m.money = Wrap(static_cast<int64_t>(m.money) - cardRent_);
        ++log_.rents;
        Checkpoint c{m, false, m.pos, cardRent_};
        c.promptsToConfirm = 1;
        // The letter needs an owner known by alias. If there is none, the checkpoint keeps a
        // letter without recipient and the problem is already noted.
        c.recipientKnown = AddLetter(cardOwner_, cardRent_, true, s_.TimeOf(e.at));
        c.letter = c.recipientKnown ? log_.letters.back().first : UnnamedLetter(cardRent_, true);
        checkpoints_.push_back(c);
        break;
      }
      case kQuickRent: quickRent_ = static_cast<int32_t>(e.n); break;
      case kQuickNow: {
        // Works the balance out from the rent named before and compares it with the one shown. The
        // owner follows further down the screen, so the letter is completed in kQuickOwner.
        const int32_t after = Wrap(static_cast<int64_t>(m.money) - quickRent_);
        if (e.n != after) Problem("rent screen shows " + std::to_string(e.n) + ", expected " + std::to_string(after));
        m.money = static_cast<int32_t>(e.n);
        ++log_.rents;
        pendingQuick_ = true;
        Checkpoint c{m, false, m.pos, quickRent_};
        c.promptsToConfirm = 2;
        c.letter = UnnamedLetter(quickRent_, false);
        c.recipientKnown = false;
        checkpoints_.push_back(c);
        break;
      }
      case kQuickOwner: {
        std::string owner = e.text;
        while (!owner.empty() && (owner.back() == ' ' || owner.back() == '=')) owner.pop_back();
        if (!pendingQuick_) {
          Problem("rent screen names the owner without taking rent");
          break;
        }
        pendingQuick_ = false;
        // The last checkpoint is the one kQuickNow made for this rent. It now gets the full
        // letter, and with it the recipient to look for.
        if (AddLetter(owner, quickRent_, false, s_.TimeOf(e.at)) && !checkpoints_.empty()) {
          checkpoints_.back().letter = log_.letters.back().first;
          checkpoints_.back().recipientKnown = true;
        }
        break;
      }
      case kRefund:
        // A tenth of money and bank together: 5000 on hand and 2000 in the bank give 700, so 5700
        // on hand. The sum is wrapped to 32 bits before it is divided, which gives another result
        // than wrapping at the end.
        m.money = Wrap(static_cast<int64_t>(m.money) + Wrap(static_cast<int64_t>(m.money) + m.bank) / 10);
        break;
      case kTax:
        m.money = Wrap(static_cast<int64_t>(m.money) - Wrap(static_cast<int64_t>(m.money) + m.bank) / 10);
        break;
      case kChestGain:
        if (chest) m.money = Wrap(m.money + e.n);
        break;
      case kChestLose:
        if (chest) m.money = Wrap(m.money - e.n);
        break;
      case kChestTenth:
        // The tenth is rounded down for a positive balance before it is taken: 1234 loses 123 and
        // leaves 1111.
        if (chest) m.money = Wrap(static_cast<int64_t>(m.money) - m.money / 10);
        break;
      case kChestJail:
        if (chest) m.money = 1000;
        break;
      case kJailGold:
        if (e.n != m.money) Problem("jail shows gold " + std::to_string(e.n) + ", expected " + std::to_string(m.money));
        break;
      case kBail: m.money = Wrap(m.money - e.n); break;
      case kBankBank:
        shownBank_ = static_cast<int32_t>(e.n);
        if (e.n != m.bank) Problem("bank shows " + std::to_string(e.n) + ", expected " + std::to_string(m.bank));
        break;
      case kBankHand:
        shownHand_ = static_cast<int32_t>(e.n);
        if (e.n != m.money) Problem("bank shows on hand " + std::to_string(e.n) + ", expected " + std::to_string(m.money));
        break;
      case kBankName:
        // Another caller's name here means that the node is working with someone else's record,
        // which counts as crossed.
        if (e.text != me_->realName()) {
          Problem("bank shows the account of '" + e.text + "'");
          ++log_.crossed;
        }
        break;
      case kPatronage:
        if (bankAction_ == 'D') m.money -= bankAmount_, m.bank += bankAmount_;
        if (bankAction_ == 'W') m.bank -= bankAmount_, m.money += bankAmount_;
        // Cleared once booked, so that another thanks on the screen cannot move the amount again.
        bankAction_ = 0;
        break;
      case kMaintStart: log_.maintStart = s_.TimeOf(e.at); break;
      case kMaintRecord: log_.maintRecords = true; break;
      case kMaintEnd: log_.maintEnd = s_.TimeOf(e.at); break;
    }
  }

  // The letter this caller's rent on this square makes, its owner not yet known.
  Letter UnnamedLetter(int32_t rent, bool card) const {
    Letter l;
    l.payer = me_->player.alias;
    l.property = Here() ? Here()->name : "";
    l.amount = rent;
    l.card = card;
    return l;
  }

  bool AddLetter(const std::string& shownOwner, int32_t rent, bool card, long time) {
    // The screen shows names without colour codes, so the lookup goes by that form. An unknown
    // name, or a square without property, counts as crossed and logs no letter.
    auto it = w_.callerByShownAlias.find(shownOwner);
    const Property* here = Here();
    if (it == w_.callerByShownAlias.end() || !here) {
      Problem("rent paid to unknown owner '" + shownOwner + "' on square " + std::to_string(log_.end.pos));
      ++log_.crossed;
      return false;
    }
    Letter l;
    l.recipient = w_.callers[static_cast<std::size_t>(it->second)].record;
    l.payer = me_->player.alias;
    l.property = here->name;
    l.amount = rent;
    l.card = card;
    if (here->rent != rent) Problem("rent " + std::to_string(rent) + " shown for " + here->name);
    log_.letters.push_back({l, time});
    return true;
  }
};

// Reads the letters in all callers' mail files, those of one payer or, for an empty name, of
// everyone. The text LORD had left at the head of a file is skipped.
std::vector<Letter> LettersFrom(const World& w, const std::string& payer, std::vector<std::string>& problems) {
  std::vector<Letter> out;
  for (const Caller& c : w.callers) {
    const std::string name = "MAIL" + std::to_string(c.record) + ".DAT";
    if (!w.dir.Exists(name)) continue;
    std::string bytes = w.dir.Read(name);
    std::size_t from = 0;
    auto seed = w.seeds.find(c.record);
    if (seed != w.seeds.end()) {
      if (bytes == seed->second) continue;  // no letter yet: LORD's end mark stands
      // The first letter takes the place of the closing Ctrl-Z, so the letters begin one byte
      // before the old end of the file.
      from = seed->second.size() - 1;
    }
    for (const Letter& l : ParseMail(bytes, from, c.record, problems))
      if (payer.empty() || l.payer == payer) out.push_back(l);
  }
  return out;
}

// The world: PLAYER.DAT with playing and idle players mixed, two players
// whose names differ only in case, shipped data, some LORD mail files.
void Build(World& w, const LoadOptions& o) {
  static const char* kFirst[] = {"Ann", "Bo", "Cy", "Dee", "Eli", "Fay", "Gus", "Hal", "Ivy", "Jo", "Kit", "Lu"};
  const int total = o.nodes + o.idlePlayers;
  // Idle players sit between the playing ones, where a write to a wrong
  // record number would land.
  std::vector<bool> idle(static_cast<std::size_t>(total), false);
  int need = o.idlePlayers;
  // With 8 nodes and 2 idle players these are records 3 and 7. If the list is too short for the
  // pattern, the next loop fills up from the end: 2 nodes and 2 idle players give 3 and then 2.
  for (int i = 3; i < total && need > 0; i += 4) idle[static_cast<std::size_t>(i)] = true, --need;
  for (int i = total - 1; i >= 0 && need > 0; --i)
    if (!idle[static_cast<std::size_t>(i)]) idle[static_cast<std::size_t>(i)] = true, --need;
  for (int i = 0; i < total; ++i) {
    Caller c;
    c.record = i;
    c.player.firstName = kFirst[i % 12];
    c.player.lastName = "Vale" + std::to_string(i);
    if (i == 1) c.player.firstName = "ann", c.player.lastName = "Vale0";  // differs from record 0 in case only
    char code = "123456789!@#$%"[i % 14];
    char id[16];
    std::snprintf(id, sizeof id, "%02d", i);
    // The number keeps the aliases apart even without their colour codes, which the lookup by
    // shown alias depends on. Record 0 gets "`1Rider00`%x".
    c.player.alias = std::string("`") + code + "Rider" + id + "`%x";
    c.player.level = static_cast<int16_t>(1 + i % 5);
    c.player.gold = 100 * i;
    c.player.bank = 1000 + 50 * i;
    c.plays = !idle[static_cast<std::size_t>(i)];
    w.callers.push_back(c);
  }
  std::vector<TestPlayer> players;
  for (const Caller& c : w.callers) players.push_back(c.player);
  w.dir.WritePlayers(players);
  w.dir.InstallShippedData();
  // LORD's monsters, as many as the levels of the players reach.
  std::string monsters;
  for (int i = 0; i < 80; ++i) {
    uint8_t bytes[kMonsterRecordSize] = {};
    MonsterRecord m;
    m.monsterName = "Bog Rat " + std::to_string(i + 1);
    m.weaponName = "Teeth";
    m.monsterGold = 20 + i;
    m.monsterExperience = 5 + i;
    m.monsterHitPoints = 3 + i;
    EncodeMonsterRecord(m, bytes);
    monsters.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  w.dir.Write("LENEMY.DAT", monsters);
  // Has to follow the installing of the shipped data, since it reads PROPERTY.DAT.
  w.catalogue = LoadCatalogue(w.dir);
  for (std::size_t i = 0; i < w.callers.size(); ++i) {
    w.callerByShownAlias[Shown(w.callers[i].player.alias)] = static_cast<int>(i);
    w.callerByAlias[w.callers[i].player.alias] = static_cast<int>(i);
    // Every third caller starts with mail, so letters are appended to existing files as well as
    // written to new ones. The index equals the record number here.
    if (i % 3 == 0) {
      std::string seed = "\r\n`2Turgon: `0welcome back to the realm!\r\n\x1a";
      w.seeds[static_cast<int>(i)] = seed;
      w.dir.Write("MAIL" + std::to_string(i) + ".DAT", seed);
    }
  }
}

// Puts another day into all records, so the next visits find them as left over from an earlier
// day. The whole file is read and written back, so no node may be running.
void SetVisitDays(const World& w, int16_t day) {
  std::string bytes = w.dir.Read("DCR.DAT");
  for (std::size_t at = 0; at + kDailyRecordSize <= bytes.size(); at += kDailyRecordSize)
    PutI16(reinterpret_cast<uint8_t*>(bytes.data() + at + 512), day);
  w.dir.Write("DCR.DAT", bytes);
}

// The three bytes of DCRDATE.DAT: a 16-bit day and a one-byte count.
std::string DateRecord(int day, int count) {
  std::string s(3, '\0');
  PutI16(reinterpret_cast<uint8_t*>(s.data()), static_cast<int16_t>(day));
  s[2] = static_cast<char>(count);
  return s;
}

// The letters from this payer in the mail files now that were not there
// before the round.
std::multiset<Letter> LettersSince(const World& w, const Caller& payer, const std::vector<Letter>& before,
                                   std::vector<std::string>& problems) {
  std::vector<Letter> now = LettersFrom(w, payer.player.alias, problems);
  std::multiset<Letter> out(now.begin(), now.end());
  // Takes one off for each old letter. If two equal letters were there before and three are there
  // now, one remains as new.
  for (const Letter& l : before)
    if (auto it = out.find(l); it != out.end()) out.erase(it);
  return out;
}

std::set<int> SquaresOwnedBy(const World& w, const Caller& c) {
  std::set<int> out;
  // Names are compared exactly, which keeps "Ann Vale0" and "ann Vale0" apart.
  for (const PropertyRecord& r : ReadProperties(w.dir))
    if (r.status == kPropertyOwned && r.ownerRealName == c.realName()) out.insert(r.square);
  return out;
}

// A visit cut off (and ended through its exit path) may stop before the
// purchase or the rent it started, or between a rent named on screen and
// its debit; the files tell which happened.
void ResolveCut(const World& w, Visit& v, const std::vector<Letter>& lettersBefore, long cutTime) {
  // Brings the log of a hung up or terminated visit into line with the files. It first settles a
  // rent that was named but perhaps not taken, then a purchase or a rent begun by the last key.
  // Killed visits are left to ResolveKill.
  VisitLog& log = v.log();
  if (!log.cut || log.killed) return;
  const Caller& me = w.callers[static_cast<std::size_t>(log.plan.caller)];
  auto here = w.catalogue.find(log.end.pos);
  std::vector<std::string> problems;
  // The caller has only one visit in a round, so the new letters from this payer all stem from it.
  std::multiset<Letter> since = LettersSince(w, me, lettersBefore, problems);
  for (auto& p : problems) log.problems.push_back(p);
  if (v.rentUnconfirmed()) {
    // Taken with its letter or not at all.
    const Checkpoint& rent = v.checkpoints().back();
    const Letter& l = rent.letter;
    const auto matches = [&](const Letter& x) { return rent.Matches(x); };
    const auto shown = std::count_if(log.letters.begin(), log.letters.end(), [&](const auto& lt) { return matches(lt.first); });
    const auto written = std::count_if(since.begin(), since.end(), matches);
    // A rent with a known owner is already among the logged letters, one without is not, hence the
    // extra 1. If two equal letters were shown and one was written, the last rent was not taken:
    // its money goes back and its letter is struck off.
    if (written < shown + (rent.recipientKnown ? 0 : 1)) {
      log.end.money = Wrap(static_cast<int64_t>(log.end.money) + rent.amount);
      if (rent.recipientKnown) {
        // Searches from the back, so that among equal letters the latest one goes.
        for (auto it = log.letters.end(); it != log.letters.begin();) {
          if ((--it)->first == l) {
            log.letters.erase(it);
            break;
          }
        }
      }
      return;
    }
  }
  if (!v.CutBehindPropertyKey() || here == w.catalogue.end()) return;
  // The key to buy was sent but the thanks did not come through. The property file decides: only
  // if it names the caller as owner are the cost and the purchase booked.
  if (v.lastPrompt() == "buy this property" && v.lastKey() == "y" && !v.boughtSeenLast()) {
    for (const PropertyRecord& r : ReadProperties(w.dir)) {
      if (r.square == log.end.pos && r.ownerRealName == me.realName() && r.status == kPropertyOwned) {
        log.end.money = Wrap(static_cast<int64_t>(log.end.money) - here->second.cost);
        log.end.bought = true;
        log.purchases.push_back({log.plan.caller, log.end.pos, here->second.cost, cutTime});
      }
    }
  }
  // The letter of this visit that the screen did not show: neither known
  // before the round nor seen on screen. (Which mail file a letter is in
  // tells nothing of when it was written.)
  std::multiset<Letter> unseen = since;
  for (const auto& [l, t] : log.letters)
    if (auto it = unseen.find(l); it != unseen.end()) unseen.erase(it);
  // One cut can leave at most the one rent it interrupted unseen. More than one cannot be
  // explained by it and is reported.
  if (unseen.size() == 1) {
    const Letter& l = *unseen.begin();
    // The rent screen already took its amount off the money shown.
    if (!v.pendingQuickLetter()) log.end.money = Wrap(static_cast<int64_t>(log.end.money) - l.amount);
    log.letters.push_back({l, cutTime});
  } else if (!unseen.empty()) {
    log.problems.push_back(me.realName() + ": " + std::to_string(unseen.size()) +
                           " letters from this payer that the screen did not show");
  }
}

bool RecordHolds(const DailyRecord& r, const Money& m) {
  return r.position == m.pos && r.moneyOnHand == m.money && r.gameBank == m.bank &&
         r.propertyStatus == (m.bought ? 1 : 5);
}

// A node killed without warning runs no exit path. Its caller's record holds
// what the node's last write put there: the start of the visit, a debit the
// screen showed, or the debit of the property key the node was killed right
// behind, which the screen never showed (and a rent is named on screen
// before its debit is written). Every effect of an earlier debit is in the files;
// the effect of the last one may be missing: that amount is what a kill may
// lose, one at most. No effect of a debit the record does not hold is there:
// a kill never makes money. Anything the caller did since that write (moves,
// money from GO, cards, the bank within the game) was never stored.
void ResolveKill(const World& w, Visit& v, const std::vector<Letter>& lettersBefore, const std::set<int>& ownedBefore,
                 long cutTime) {
  // Finds out which of the caller's writes the record had reached when the node was killed. It
  // makes lists of the possible writes, keeps those that agree with DCR.DAT, the mail and the
  // properties, and rewrites the log to match the one chosen.
  VisitLog& log = v.log();
  if (!log.killed) return;
  const Caller& me = w.callers[static_cast<std::size_t>(log.plan.caller)];
  const std::string who = me.realName() + " (node " + std::to_string(log.plan.node) + ", killed): ";

  // The writes the record may have passed, in order; the last one's effect may be missing.
  const std::vector<Checkpoint>& seen = v.checkpoints();
  // Up to three histories: all writes shown, the same without a last rent still in doubt, and the
  // same with one more debit that the last key may have started unseen.
  std::vector<std::vector<Checkpoint>> candidates{seen};
  if (v.rentUnconfirmed()) candidates.emplace_back(seen.begin(), seen.end() - 1);
  if (v.CutBehindPropertyKey()) {
    auto here = w.catalogue.find(log.end.pos);
    // If a write was shown after the key, the key's effect is already in the list and may not be
    // added a second time.
    if (seen.size() == v.checkpointsAtKey() && here != w.catalogue.end()) {
      Checkpoint c;
      c.state = log.end;
      c.square = log.end.pos;
      if (v.lastPrompt() == "buy this property" && v.lastKey() == "y") {
        c.purchase = true;
        c.amount = here->second.cost;
        c.state.bought = true;
      } else if (v.lastPrompt() == "Are you interested") {
        c.amount = here->second.rent;
        c.letter.payer = me.player.alias;
        c.letter.property = here->second.name;
        c.letter.amount = c.amount;
        // Looking at the card and declining it lead to different letters, so the key tells which
        // kind to expect.
        c.letter.card = v.lastKey() == "y";
        c.recipientKnown = false;
      }
      // The amount stays 0 when the key started no debit, such as "n" to buying, and then there is
      // no further history to try.
      if (c.amount) {
        c.state.money = Wrap(static_cast<int64_t>(c.state.money) - c.amount);
        candidates.push_back(seen);
        candidates.back().push_back(c);
      }
    }
  }

  std::vector<std::string> problems;
  const std::multiset<Letter> newLetters = LettersSince(w, me, lettersBefore, problems);
  for (auto& p : problems) log.problems.push_back(p);
  std::set<int> newOwned;
  for (int square : SquaresOwnedBy(w, me))
    if (!ownedBefore.count(square)) newOwned.insert(square);
  const std::vector<DailyRecord> records = ReadDaily(w.dir);
  auto record = std::find_if(records.begin(), records.end(),
                             [&](const DailyRecord& r) { return r.realName == me.realName(); });
  if (record == records.end()) {
    log.problems.push_back(who + "no record in DCR.DAT");
    return;
  }

  struct Fit {
    // Points into candidates, which therefore may not change once the fits are being collected.
    const std::vector<Checkpoint>* path = nullptr;
    std::vector<Letter> letters;
    bool lastMissing = false;
  };
  std::vector<Fit> fits;
  for (const auto& path : candidates) {
    // Without any write the record must still hold what the caller had at the start of the visit.
    const Money& state = path.empty() ? log.start : path.back().state;
    if (!RecordHolds(*record, state)) continue;
    Fit fit{&path};
    std::multiset<Letter> letters = newLetters;
    std::set<int> owned = newOwned;
    bool ok = true;
    for (std::size_t i = 0; i < path.size() && ok; ++i) {
      const Checkpoint& c = path[i];
      bool present = false;
      if (c.purchase) {
        present = owned.erase(c.square) > 0;
      } else {
        auto it = std::find_if(letters.begin(), letters.end(), [&](const Letter& l) { return c.Matches(l); });
        if (it != letters.end()) {
          fit.letters.push_back(*it);
          // A letter is used up by the debit it fits, so that one letter cannot stand for two
          // rents.
          letters.erase(it);
          present = true;
        }
      }
      // Only the last write may lack its effect. A gap before it means this history did not
      // happen.
      if (!present && i + 1 == path.size()) fit.lastMissing = true;
      else if (!present) ok = false;
    }
    // A letter or property left over would be an effect without a debit, so such a history is
    // refused as well.
    if (ok && letters.empty() && owned.empty()) fits.push_back(fit);
  }
  if (fits.empty()) {
    std::ostringstream os;
    os << who << "record holds position " << record->position << ", money " << record->moneyOnHand << ", bank "
       << record->gameBank << ", status " << record->propertyStatus << " with " << newLetters.size()
       << " new letters and " << newOwned.size() << " new properties: no write the visit made fits";
    log.problems.push_back(os.str());
    // Goes on from what the record really holds, so the problem just reported is not repeated in
    // the comparison with DCR.DAT.
    log.end = Money{record->position, record->moneyOnHand, record->gameBank, record->propertyStatus == 1, true};
    return;
  }
  // When several histories fit, one without a loss is taken first. A loss is counted only if
  // nothing else explains the files.
  auto best = std::find_if(fits.begin(), fits.end(), [](const Fit& f) { return !f.lastMissing; });
  const Fit& fit = best != fits.end() ? *best : fits.front();
  const std::vector<Checkpoint>& path = *fit.path;
  log.end = path.empty() ? log.start : path.back().state;
  if (fit.lastMissing) log.lostToKill = path.back().amount;
  // What the files hold is what the caller paid for.
  log.letters.clear();
  for (const Letter& l : fit.letters) log.letters.push_back({l, cutTime});
  std::vector<Purchase> purchases;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A last purchase without its property is left out: the money is gone but nobody owns the
    // square, and the final check would otherwise miss an owner.
    if (!path[i].purchase || (fit.lastMissing && i + 1 == path.size())) continue;
    // Keeps the time at which the screen showed the purchase if it did, since that decides on
    // which side of a maintenance it falls.
    auto shown = std::find_if(log.purchases.begin(), log.purchases.end(),
                              [&](const Purchase& p) { return p.square == path[i].square; });
    purchases.push_back(shown != log.purchases.end() ? *shown
                                                     : Purchase{log.plan.caller, path[i].square, path[i].amount, cutTime});
  }
  log.purchases = purchases;
}
}  // namespace

// Builds the world, plays the rounds and gathers figures and problems in one report. DCR.DAT is
// checked after each round, while PLAYER.DAT, PROPERTY.DAT and the mail are checked once at the
// end against everything gathered.
LoadReport RunLoad(const LoadOptions& o) {
  LoadReport rep;
  rep.nodes = o.nodes;
  World w(o.mounts);
  Build(w, o);
  const std::string playersBefore = w.dir.Read("PLAYER.DAT");
  // What each caller should have, carried from round to round. A caller's next visit takes it as
  // its starting point.
  std::vector<Money> state(w.callers.size());
  std::vector<int> playing;
  for (std::size_t i = 0; i < w.callers.size(); ++i)
    if (w.callers[i].plays) playing.push_back(static_cast<int>(i));
  std::mt19937 rng(o.seed);
  std::vector<Purchase> purchases;
  std::vector<std::pair<Letter, long>> letters;
  std::vector<VisitLog> maintenanceVisits;
  double seconds = 0;

  for (int round = 0; round < o.rounds; ++round) {
    const LoadReport atStart = rep;
    const std::size_t purchasesAtStart = purchases.size();
    // Always a day other than today: 5 becomes 6, and 31 becomes 1.
    if (round > 0) SetVisitDays(w, static_cast<int16_t>(w.today % 31 + 1));
    const bool maint = round == o.maintenanceRound;
    std::vector<VisitPlan> plans;
    for (int n = 0; n < o.nodes; ++n) {
      VisitPlan plan;
      plan.node = n + 1;
      // Shifts by one in each round, so callers change nodes. With 4 nodes, node 1 has the first
      // player in round 0 and the second in round 1. Within a round no caller is used twice.
      plan.caller = playing[static_cast<std::size_t>((n + round) % o.nodes)];
      plan.seed = static_cast<unsigned>(rng());
      if (static_cast<int>(rng() % 100) < o.faultPercent) {
        plan.fault = rng() % 2 ? Fault::AtPrompt : Fault::AfterKey;
        plan.cut = o.killsOnly ? Cut::Kill : static_cast<Cut>(rng() % 4);
        plan.atPrompt = static_cast<int>(1 + rng() % 25);
      }
      // In the maintenance round the second half starts after DCRDATE.DAT
      // reads 8, one after the other, while the first half plays on.
      if (maint && n >= o.nodes / 2) plan.startDelayMs = 2500 + (n - o.nodes / 2) * (o.nodes > 8 ? 300 : 700);
      w.dir.WriteDropFile(std::to_string(plan.node), w.callers[static_cast<std::size_t>(plan.caller)].record,
                          w.callers[static_cast<std::size_t>(plan.caller)].player, 60, 1);
      plans.push_back(plan);
    }
    std::vector<Letter> mailBefore;
    {
      std::vector<std::string> ignored;
      // Taken before any node runs. Damaged letters are not reported here, because the final
      // reading of the mail finds them anyway.
      mailBefore = LettersFrom(w, "", ignored);
    }
    std::map<int, std::set<int>> ownedBefore;  // caller -> squares
    for (const VisitPlan& plan : plans)
      ownedBefore[plan.caller] = SquaresOwnedBy(w, w.callers[static_cast<std::size_t>(plan.caller)]);
    // Sized beforehand: each thread writes only its own element, so the logs need no lock.
    std::vector<VisitLog> logs(plans.size());
    // One place more than there are nodes, for this thread. All are let go together, and the
    // waiting time below starts at the same moment.
    std::latch gate(static_cast<std::ptrdiff_t>(plans.size()) + 1);
    std::vector<std::thread> threads;
    const long started = NowMs();
    for (std::size_t i = 0; i < plans.size(); ++i) {
      threads.emplace_back([&, i] {
        gate.arrive_and_wait();
        if (plans[i].startDelayMs) ::usleep(static_cast<useconds_t>(plans[i].startDelayMs) * 1000);
        std::vector<Letter> before;
        for (const Letter& l : mailBefore)
          if (l.payer == w.callers[static_cast<std::size_t>(plans[i].caller)].player.alias) before.push_back(l);
        Visit v(w, plans[i], state[static_cast<std::size_t>(plans[i].caller)]);
        v.Run(o.visitTimeoutMs);
        ResolveCut(w, v, before, NowMs());
        // Uses at and not the index operator, which could insert into a map that the other threads
        // are reading.
        ResolveKill(w, v, before, ownedBefore.at(plans[i].caller), NowMs());
        logs[i] = v.log();
      });
    }
    gate.arrive_and_wait();
    if (maint) {
      ::usleep(2300 * 1000);
      w.dir.Write("DCRDATE.DAT", DateRecord(w.today, 8));
    }
    for (auto& t : threads) t.join();
    seconds += (NowMs() - started) / 1000.0;

    for (const VisitLog& l : logs) {
      ++rep.visits;
      // A visit cut off on purpose counts as faulted even when all is well with it. The others
      // count as completed only with exit code 0 and no problem.
      if (l.cut) ++rep.faulted;
      else if (l.exitCode == 0 && l.problems.empty()) ++rep.completed;
      if (l.killed) ++rep.killed;
      if (l.lostToKill >= 0) {
        ++rep.amountsLostToKills;
        rep.goldLostToKills += l.lostToKill;
      }
      rep.refusedLate += l.refusals;
      rep.rents += l.rents;
      rep.crossed += l.crossed;
      for (const auto& p : l.problems) rep.problems.push_back("round " + std::to_string(round) + ": " + p);
      for (const auto& p : l.purchases) purchases.push_back(p);
      for (const auto& p : l.letters) letters.push_back(p);
      // Runs after the cut or kill has been settled, so the check below and the next round both
      // use the settled state.
      state[static_cast<std::size_t>(l.plan.caller)] = l.end;
      if (l.maintRecords) ++rep.maintenancePasses;
      if (maint && l.maintStart >= 0) maintenanceVisits.push_back(l);
      if (o.verbose)
        std::fprintf(stderr, "round %d node %d caller %d exit %d cut %d pos %d money %d bank %d\n", round, l.plan.node,
                     l.plan.caller, l.exitCode, l.cut ? 1 : 0, l.end.pos, l.end.money, l.end.bank);
    }

    // DCR.DAT: one record per caller who has played, holding what that
    // caller's screen showed last.
    std::vector<DailyRecord> records = ReadDaily(w.dir);
    std::map<std::string, int> seen;
    for (const DailyRecord& r : records) {
      // The second record under a name is the first to be reported. Two callers whose names differ
      // in case have separate keys.
      if (++seen[r.realName] > 1) {
        rep.problems.push_back("round " + std::to_string(round) + ": DCR.DAT holds '" + r.realName + "' twice");
        ++rep.crossed;
      }
    }
    for (std::size_t i = 0; i < w.callers.size(); ++i) {
      const Caller& c = w.callers[i];
      const Money& m = state[i];
      auto it = std::find_if(records.begin(), records.end(), [&](const DailyRecord& r) { return r.realName == c.realName(); });
      std::string who = "round " + std::to_string(round) + ": " + c.realName() + ": ";
      if (!m.played) {
        if (it != records.end()) {
          rep.problems.push_back(who + "has a record without playing");
          ++rep.crossed;
        }
        continue;
      }
      if (it == records.end()) {
        rep.problems.push_back(who + "record lost");
        ++rep.lost;
        continue;
      }
      if (it->alias != c.player.alias) {
        rep.problems.push_back(who + "record carries the alias '" + it->alias + "'");
        ++rep.crossed;
      }
      // Apart from money and position, both reserved fields must be 0 and the day must be today's,
      // which shows that the visit replaced the day set before the round.
      if (it->position != m.pos || it->moneyOnHand != m.money || it->gameBank != m.bank ||
          it->propertyStatus != (m.bought ? 1 : 5) || it->reserved[0] || it->reserved[1] ||
          it->visitDay != w.today) {
        std::ostringstream os;
        os << who << "record holds position " << it->position << ", money " << it->moneyOnHand << ", bank "
           << it->gameBank << ", status " << it->propertyStatus << ", day " << it->visitDay << "; the screen showed "
           << m.pos << ", " << m.money << ", " << m.bank << ", " << (m.bought ? 1 : 5);
        rep.problems.push_back(os.str());
        ++rep.lost;
      }
    }
    LoadReport r;
    r.nodes = o.nodes;
    r.visits = rep.visits - atStart.visits;
    r.completed = rep.completed - atStart.completed;
    r.faulted = rep.faulted - atStart.faulted;
    r.lost = rep.lost - atStart.lost;
    r.crossed = rep.crossed - atStart.crossed;
    r.refusedLate = rep.refusedLate - atStart.refusedLate;
    r.rents = rep.rents - atStart.rents;
    r.purchases = static_cast<int>(purchases.size() - purchasesAtStart);
    // The report's total is only brought up to date at the end of a round, so the copy from its
    // start still holds the time of the rounds before.
    r.seconds = seconds - atStart.seconds;
    r.problems.assign(rep.problems.begin() + static_cast<std::ptrdiff_t>(atStart.problems.size()), rep.problems.end());
    rep.roundLines.push_back("round " + std::to_string(round + 1) + ": " + RoundFigure(r));
    rep.seconds = seconds;
  }
  rep.seconds = seconds;
  rep.purchases = static_cast<int>(purchases.size());

  // PLAYER.DAT: the idle players' records byte for byte.
  const std::string playersAfter = w.dir.Read("PLAYER.DAT");
  for (const Caller& c : w.callers) {
    if (c.plays) continue;
    std::size_t at = static_cast<std::size_t>(c.record) * kHostRecordSize;
    // The length is tested first, since comparing from a place beyond the end of the string would
    // throw.
    if (playersAfter.size() < at + kHostRecordSize ||
        playersAfter.compare(at, kHostRecordSize, playersBefore, at, kHostRecordSize) != 0) {
      rep.problems.push_back("PLAYER.DAT record " + std::to_string(c.record) + " of idle " + c.realName() + " changed");
      ++rep.crossed;
    }
  }
  if (playersAfter.size() != playersBefore.size()) rep.problems.push_back("PLAYER.DAT changed size");

  // PROPERTY.DAT: one owner at most, who paid for it in the period that is
  // still running; a purchase made after the reset is not lost.
  long resetStart = -1, resetEnd = -1;
  for (const VisitLog& l : maintenanceVisits) {
    if (!l.maintRecords) continue;
    // Should several nodes have run the maintenance, the earliest gives the time of the reset. The
    // count of passes is checked separately.
    if (resetStart < 0 || l.maintStart < resetStart) resetStart = l.maintStart, resetEnd = l.maintEnd;
  }
  if (o.maintenanceRound >= 0 && o.maintenanceRound < o.rounds) {
    if (resetStart < 0) rep.problems.push_back("the weekly maintenance never ran");
    if (rep.maintenancePasses != 1)
      rep.problems.push_back("the maintenance pass ran " + std::to_string(rep.maintenancePasses) +
                             " times for one count of 8");
    const std::string date = w.dir.Read("DCRDATE.DAT");
    if (date != DateRecord(w.today, 1)) rep.problems.push_back("DCRDATE.DAT does not hold count 1 after the maintenance");
  }
  std::map<int, std::vector<Purchase>> before, after;
  for (const Purchase& p : purchases) {
    // With a reset from 1000 to 1400, a purchase at 900 comes before it and one at 1700 after it.
    // One at 1500 goes into neither list, because screen times lag behind the files and do not
    // show on which side it fell. Without a reset all count as after.
    if (resetStart >= 0 && p.time < resetStart) before[p.square].push_back(p);
    else if (resetStart < 0 || p.time > resetEnd + 250) after[p.square].push_back(p);
  }
  for (const auto& [square, list] : before)
    if (list.size() > 1)
      rep.problems.push_back("square " + std::to_string(square) + " was sold " + std::to_string(list.size()) +
                             " times before the reset");
  const std::vector<PropertyRecord> props = ReadProperties(w.dir);
  if (props.size() != w.catalogue.size()) rep.problems.push_back("PROPERTY.DAT changed size");
  for (const PropertyRecord& r : props) {
    const std::string where = "PROPERTY.DAT square " + std::to_string(r.square) + ": ";
    // Creates an empty list for a square nobody bought, so the tests below need no further lookup.
    const auto& sold = after[r.square];
    if (sold.size() > 1) rep.problems.push_back(where + "sold " + std::to_string(sold.size()) + " times");
    if (r.status == kPropertyForSale) {
      if (r.ownerRealName != "No-one" || r.ownerAlias != "No-one") rep.problems.push_back(where + "for sale with an owner");
      // A purchase surely made after the reset must still stand, so a property back on sale has
      // lost its sale.
      if (!sold.empty()) {
        rep.problems.push_back(where + "bought and paid for by " +
                               w.callers[static_cast<std::size_t>(sold[0].caller)].realName() + ", now for sale");
        ++rep.lost;
      }
      continue;
    }
    if (r.status != kPropertyOwned) rep.problems.push_back(where + "status " + std::to_string(r.status));
    // Searches all purchases later than the start of the reset, also those too close to it to be
    // sorted above, so an owner from that time is accepted.
    auto paid = std::find_if(purchases.begin(), purchases.end(), [&](const Purchase& p) {
      return p.square == r.square && w.callers[static_cast<std::size_t>(p.caller)].realName() == r.ownerRealName &&
             w.callers[static_cast<std::size_t>(p.caller)].player.alias == r.ownerAlias && p.time > resetStart;
    });
    if (paid == purchases.end()) {
      rep.problems.push_back(where + "owned by '" + r.ownerRealName + "' who did not pay for it since the reset");
      ++rep.crossed;
    } else if (!sold.empty() && sold[0].caller != paid->caller) {
      rep.problems.push_back(where + "owner is not the caller who bought it");
      ++rep.crossed;
    }
  }

  // Mail: every rent on a screen has its one letter in the owner's file,
  // and nothing else was written there.
  std::vector<std::string> mailProblems;
  std::vector<Letter> found = LettersFrom(w, "", mailProblems);
  for (auto& p : mailProblems) rep.problems.push_back(p);
  rep.letters = static_cast<int>(found.size());
  std::multiset<Letter> want, got(found.begin(), found.end());
  for (const auto& [l, t] : letters) want.insert(l);
  // Strikes off one letter in the files for each rent paid. What is missing counts as lost, and
  // what remains in the end was written without a rent.
  for (const Letter& l : want) {
    auto it = got.find(l);
    if (it != got.end()) {
      got.erase(it);
      continue;
    }
    rep.problems.push_back("rent " + std::to_string(l.amount) + " for " + l.property + " from " + Shown(l.payer) +
                           " has no letter in MAIL" + std::to_string(l.recipient) + ".DAT");
    ++rep.lost;
  }
  for (const Letter& l : got) {
    rep.problems.push_back("MAIL" + std::to_string(l.recipient) + ".DAT holds a letter nobody paid for: " +
                           std::to_string(l.amount) + " for " + l.property + " from " + Shown(l.payer));
    ++rep.crossed;
  }
  // A letter's owner is a caller who bought that property. (When the two
  // screens showed it is no guide: a payer's node can read the new owner
  // before the buyer's own screen has come through.)
  for (const auto& [l, t] : letters) {
    bool bought = std::any_of(purchases.begin(), purchases.end(), [&](const Purchase& p) {
      const Caller& c = w.callers[static_cast<std::size_t>(p.caller)];
      return c.record == l.recipient && w.catalogue.at(p.square).name == l.property;
    });
    if (!bought) {
      rep.problems.push_back("rent for " + l.property + " went to MAIL" + std::to_string(l.recipient) +
                             ".DAT, who never bought it");
      ++rep.crossed;
    }
  }
  for (const auto& [record, seed] : w.seeds) {
    std::string bytes = w.dir.Read("MAIL" + std::to_string(record) + ".DAT");
    bool hasLetters = std::any_of(found.begin(), found.end(), [&](const Letter& l) { return l.recipient == record; });
    // With letters behind it, LORD's text must stand unchanged up to its Ctrl-Z. Without letters
    // the whole file must be as it was, the mark included.
    if (hasLetters ? bytes.compare(0, seed.size() - 1, seed, 0, seed.size() - 1) != 0 : bytes != seed)
      rep.problems.push_back("MAIL" + std::to_string(record) + ".DAT lost what LORD had written");
  }
  for (const Caller& c : w.callers) {
    // Idle players who had mail from the start are passed over, since their file exists anyway.
    if (c.plays || w.seeds.count(c.record)) continue;
    if (w.dir.Exists("MAIL" + std::to_string(c.record) + ".DAT")) {
      rep.problems.push_back("idle " + c.realName() + " got mail");
      ++rep.crossed;
    }
  }
  return rep;
}

std::string RoundFigure(const LoadReport& r) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "visits completed %d of %d, records lost %d, crossed %d, purchases %d, too late %d, rents %d, "
                "problems %zu, %.1f s",
                r.completed, r.visits, r.lost, r.crossed, r.purchases, r.refusedLate, r.rents, r.problems.size(),
                r.seconds);
  return buf;
}

std::string LoadFigure(const LoadReport& r) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "nodes %d, visits completed %d of %d (%d cut off on purpose, %d of them killed), records lost %d, "
                "crossed %d, %.2f visits/s",
                r.nodes, r.completed, r.visits, r.faulted, r.killed, r.lost, r.crossed,
                r.seconds > 0 ? r.visits / r.seconds : 0.0);
  return buf;
}

// Plays one caller until it can buy a property, cuts the node off while that purchase is held up,
// and checks that property and money agree. reached tells whether the moment came, bought which
// way the purchase went; both outcomes are allowed.
std::vector<std::string> RunCutOffDuringPurchase(bool hangUp, bool& bought, bool& reached) {
  std::vector<std::string> problems;
  bought = reached = false;
  World w;
  LoadOptions o;
  o.nodes = 1;
  o.idlePlayers = 1;
  Build(w, o);
  // Of the two players Build makes here the second is idle, so record 0 is the one who plays.
  const Caller& me = w.callers[0];
  Money state;
  // A few days until the caller stands on a property it can pay for.
  for (int day = 0; day < 8 && !reached; ++day) {
    if (day > 0) SetVisitDays(w, static_cast<int16_t>(w.today % 31 + 1));
    w.dir.WriteDropFile("1", me.record, me.player, 60, 1);
    PtyProcess p({kDeedcr, "1", w.dir.path()}, w.dir.path());
    Stream s;
    std::size_t fed = 0, seen = 0;
    long end = NowMs() + 60000;
    while (NowMs() < end) {
      p.Drain(15);
      if (p.output().size() > fed) s.Feed(p.output().substr(fed)), fed = p.output().size();
      std::size_t best = std::string::npos;
      std::string which;
      for (const char* pr : kPrompts) {
        std::size_t at = s.plain.rfind(pr);
        if (at != std::string::npos && at >= seen && (best == std::string::npos || at > best)) best = at, which = pr;
      }
      if (best == std::string::npos) {
        if (p.Wait(0) != -1) break;
        continue;
      }
      seen = s.plain.size();
      std::string key = " ";
      if (which == "SEE THE RULES") key = "n";
      else if (which == "Throw the Dice") key = "t";
      else if (which == "for card" || which == "< Continue >") key = "\r";
      else if (which == "Are you interested") key = "y";
      else if (which == "What would you like to do") key = "x";
      else if (which == "Do you wish to purchase") key = "n";
      else if (which == "CHOICE") key = "r";
      else if (which == "you [") key = "a";
      else if (which == "buy this property") {
        // Affordable? The card shows the cost and the game's money.
        int64_t cost = 0, money = 0;
        const std::string kCost = "Cost : $", kMoney = "Gold in Deedcroft : $";
        std::size_t c = s.plain.rfind(kCost), g = s.plain.rfind(kMoney);
        // Both figures must be readable and the money must cover the cost. Otherwise the module
        // could refuse the purchase, and there would be no write to cut off.
        if (c != std::string::npos && g != std::string::npos && ParseInt(s.plain, c + kCost.size(), cost) &&
            ParseInt(s.plain, g + kMoney.size(), money) && cost <= money) {
          reached = true;
          // Another node's lock on PROPERTY.DAT holds the purchase's write.
          int fd = ::open(w.dir.File("PROPERTY.DAT").c_str(), O_RDWR);
          // With the length left at 0 the lock covers the whole file. Such a lock belongs to the
          // process and goes when that process closes any descriptor of the file, so nothing here
          // may read PROPERTY.DAT while it is held.
          struct flock fl {};
          fl.l_type = F_WRLCK;
          fl.l_whence = SEEK_SET;
          if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) problems.push_back("could not lock PROPERTY.DAT");
          // The balance before the purchase, from which the expected one is worked out below.
          state.money = static_cast<int32_t>(money);
          p.Send("y");
          ::usleep(300 * 1000);
          // The wait before the cut gives the node time to reach the locked file, and the one
          // after it lets the cut arrive while the write is still held.
          if (hangUp) p.HangUp();
          else p.Signal(SIGTERM);
          ::usleep(300 * 1000);
          if (fd >= 0) ::close(fd);  // releases the lock
          break;
        }
        // Too dear: the caller declines and plays on towards another property.
        key = "n";
      }
      p.Send(key);
    }
    int code = p.Wait(20000);
    // A hangup and a SIGTERM must both end through the normal exit.
    if (code != 0) problems.push_back("exit code " + std::to_string(code) + ": " + p.errors());
    if (!reached) continue;
    // Whatever the cut left: owned means paid, for sale means not paid.
    std::vector<DailyRecord> records = ReadDaily(w.dir);
    if (records.size() != 1) {
      problems.push_back("DCR.DAT holds " + std::to_string(records.size()) + " records");
      break;
    }
    int owned = 0;
    int32_t cost = 0;
    for (const PropertyRecord& r : ReadProperties(w.dir))
      if (r.status == kPropertyOwned) {
        ++owned;
        cost = r.cost;
        if (r.ownerRealName != me.realName()) problems.push_back("owned by '" + r.ownerRealName + "'");
      }
    bought = owned == 1;
    // With 10000 on hand and a cost of 3000, a property owned means 7000 and one not owned means
    // 10000. Anything else is money lost or a property not paid for.
    int32_t expect = bought ? state.money - cost : state.money;
    if (owned > 1) problems.push_back("more than one property owned");
    if (records[0].moneyOnHand != expect)
      problems.push_back(std::string(bought ? "property owned" : "property not bought") + " but money on hand is " +
                         std::to_string(records[0].moneyOnHand) + ", expected " + std::to_string(expect));
    if (records[0].propertyStatus != (bought ? 1 : 5))
      problems.push_back("propertyStatus " + std::to_string(records[0].propertyStatus));
  }
  return problems;
}
