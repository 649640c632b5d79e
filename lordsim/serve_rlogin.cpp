// The rlogin transport of `lordsim serve`: users of other BBSes, sent here
// by their BBS's rlogin client as a door server's users are. The handshake
// (RFC 1282) names the BBS and its user: the client-user field carries the
// BBS's password, the server-user field its tag and the user's name
// ("[qf]alice"), the terminal type the charset. Each such user is a LORD
// player of their own, kept under the name "[TAG]name". After the handshake
// the line is 8-bit clean: the only thing taken out is the client's
// window-size message.
#include <cstring>
#include <vector>

#include "door/host_player.h"
#include "lordsim/ascii.h"
#include "lordsim/bbs_list.h"
#include "lordsim/serve.h"
#include "lordsim/serve_log.h"

namespace {
constexpr std::size_t kHandshakeRoom = 1024;
constexpr auto kHandshakeTime = std::chrono::seconds(10);
// A window-size message cut by a read waits this long for its rest; bytes
// that were no such message then go on as keys.
constexpr auto kHeldTime = std::chrono::milliseconds(500);
constexpr char kWindowMagic[] = "\xff\xff\x73\x73";
constexpr std::size_t kWindowMessage = 12;  // magic, rows, columns, x and y pixels
constexpr int kMostCells = 999;

std::vector<ListedBbs> bbses;

// Text from the caller's side in a log line, cut short.
std::string ShownShort(const std::string& text) {
  return text.size() > 80 ? Shown(text.substr(0, 80)) + "..." : Shown(text);
}

int Get16(const char* p, bool bigEndian) {
  auto b0 = static_cast<unsigned char>(p[0]), b1 = static_cast<unsigned char>(p[1]);
  return bigEndian ? b0 << 8 | b1 : b1 << 8 | b0;
}

class RloginLine : public CallerLine {
 public:
  explicit RloginLine(Caller& caller) : caller_(caller), handshakeBy_(ServeClock::now() + kHandshakeTime) {}

  void Received(Caller&, std::string_view raw) override {
    if (admitted_) {
      TakeKeys(raw);
      return;
    }
    hello_.append(raw);  // one read at most beyond the room: refused below
    if (hello_[0] != '\0') return Refuse("no rlogin handshake (it starts with a NUL byte)");
    std::size_t ends[3] = {};  // the NUL after each field
    std::size_t at = 0;
    for (std::size_t& end : ends) {
      end = hello_.find('\0', at + 1);
      if (end == std::string::npos || end >= kHandshakeRoom) {
        if (hello_.size() >= kHandshakeRoom) Refuse("the handshake is longer than 1 KB");
        return;
      }
      at = end;
    }
    std::string password = hello_.substr(1, ends[0] - 1);
    std::string who = hello_.substr(ends[0] + 1, ends[1] - ends[0] - 1);
    std::string terminal = hello_.substr(ends[1] + 1, ends[2] - ends[1] - 1);
    std::string after = hello_.substr(ends[2] + 1);
    hello_.clear();
    Admit(password, who, terminal, after);
  }

  void Encode(Caller&, std::string_view text) override { caller_.toWire.append(text); }

  void Left(Caller&) override {
    if (!admitted_) ServeLog(caller_, "hung up before the handshake was whole");
  }

  void Tick(Caller&, ServeClock::time_point now) override {
    if (!admitted_ && now >= handshakeBy_) Refuse("no whole handshake within 10 seconds");
    if (admitted_ && !held_.empty() && now >= heldSince_ + kHeldTime) {
      std::string keys;
      keys.swap(held_);
      Keys(caller_, keys);
    }
  }

 private:
  Caller& caller_;
  bool admitted_ = false;
  std::string hello_;   // the handshake so far
  ServeClock::time_point handshakeBy_;
  std::string held_;    // the start of what may be a window-size message
  ServeClock::time_point heldSince_;

  // One line, the reason in the log, the call ended; nothing else is done.
  void Refuse(const std::string& reason) {
    if (caller_.closing) return;
    ServeLog(caller_, "refused: " + reason);
    // A byte 1 first: an rlogin client shows what follows as the server's error.
    caller_.toWire += "\x01" "This door server does not take this call.\r\n";
    HangUp(caller_, "");
  }

  void Admit(const std::string& password, const std::string& who, const std::string& terminal,
             const std::string& after) {
    std::size_t close = who.find(']');
    if (who.empty() || who[0] != '[' || close == std::string::npos || close + 1 >= who.size())
      return Refuse("the server-user field \"" + ShownShort(who) + "\" is not [TAG]name");
    std::string tag = who.substr(1, close - 1), name = who.substr(close + 1);
    // BBSes and sysops type tags in either case, and the list holds no two
    // tags that differ in case only; from here on the tag is the list's
    // spelling, so "[QF]bob" and "[qf]bob" are one player.
    const ListedBbs* bbs = nullptr;
    for (const ListedBbs& b : bbses)
      if (AsciiLower(b.tag) == AsciiLower(tag)) bbs = &b;
    if (bbs == nullptr) return Refuse("the tag [" + ShownShort(tag) + "] is not in the BBS list");
    tag = bbs->tag;
    if (!SameSecret(password, bbs->password)) return Refuse("wrong password for the tag [" + tag + "]");
    bool listed = false;
    for (const AddressRange& range : bbs->from) listed = listed || AddressInRange(caller_.from, range);
    if (!listed) return Refuse("the tag [" + tag + "] calls from an address its line does not list");
    std::string stored, why;
    if (!PlayerDatName("[" + tag + "]" + name, stored, why))
      return Refuse("the user's name \"" + ShownShort("[" + tag + "]" + name) + "\" " + why);

    admitted_ = true;
    caller_.toWire += '\0';  // the handshake is taken
    std::string type = terminal.substr(0, terminal.find('/'));  // "ansi-bbs/38400"
    if (ServeSettings().charset != Charset::Auto) {
      caller_.charset = ServeSettings().charset;
    } else {
      // Synchronet's direct-to-door form names the door, and its terminal is ANSI-BBS.
      bool bbsTerminal = IsAnsiBbsTerminal(type) || type.compare(0, 5, "xtrn=") == 0;
      caller_.charset = bbsTerminal ? Charset::Cp437 : Charset::Utf8;
    }
    ServeLog(caller_, "[" + tag + "] " + ShownShort(name) + " comes by rlogin, terminal " + ShownShort(type) + ": " +
                          CharsetName(caller_.charset));
    if (!TakeNode(caller_)) return;
    uint32_t record = 0;
    bool added = false;
    uint8_t rec[kHostRecordSize];
    std::string error;
    if (!FindOrAddPlayer(ServeDirectory(), stored, "[" + tag + "]" + name, record, rec, added, error)) {
      ServeLog(caller_, error);
      HangUp(caller_, "\r\nSorry, the BBS cannot start the game now.\r\n");
      return;
    }
    if (added) ServeLog(caller_, "new player " + std::to_string(record) + " \"" + Shown(stored) + "\"");
    PlayAs(caller_, static_cast<int>(record), rec);
    TakeKeys(after);
  }

  // Keys, less any window-size message, even one split between reads.
  void TakeKeys(std::string_view raw) {
    std::string data = held_;
    data.append(raw);
    held_.clear();
    std::string keys;
    for (std::size_t i = 0; i < data.size();) {
      std::size_t have = std::min<std::size_t>(data.size() - i, 4);
      if (data[i] == '\xff' && data.compare(i, have, kWindowMagic, have) == 0) {
        if (data.size() - i < kWindowMessage) {
          held_ = data.substr(i);
          heldSince_ = ServeClock::now();
          break;
        }
        WindowSize(data.data() + i + 4);
        i += kWindowMessage;
        continue;
      }
      keys += data[i++];
    }
    if (!keys.empty()) Keys(caller_, keys);
  }

  // Rows and columns in network order, as the RFC has them; a client that
  // sends them little-endian (the rlogin client of node.js does) is read so
  // when only that reading is a window at all.
  void WindowSize(const char* p) {
    int rows = Get16(p, true), columns = Get16(p + 2, true);
    if (rows > kMostCells || columns > kMostCells) {
      rows = Get16(p, false);
      columns = Get16(p + 2, false);
    }
    if (rows > 0 && columns > 0 && rows <= kMostCells && columns <= kMostCells) SetWindowSize(caller_, columns, rows);
  }
};
}  // namespace

bool ReadRloginBbses(const std::string& path, std::string& error) {
  if (!ReadBbsList(path, bbses, error)) return false;
  if (bbses.empty()) LogLine(LogStream::Out, "lordsim serve: " + path + " lists no BBS: every rlogin call is refused");
  return true;
}

void OpenRloginLine(Caller& caller) { caller.line = std::make_unique<RloginLine>(caller); }
