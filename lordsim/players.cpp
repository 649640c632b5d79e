// The LORD player of a user who comes from a BBS (`lordsim door`, and
// `lordsim serve`'s rlogin callers): found by name in PLAYER.DAT, or added.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/le.h"
#include "common/shown_text.h"
#include "door/host_player.h"
#include "lordsim/ascii.h"
#include "lordsim/bbs_list.h"
#include "lordsim/lordsim.h"
#include "platform/dosfile.h"

namespace {
// INFO.<node> names the record in 16 bits: players 0 to 65535 at most.
constexpr uint32_t kMaxPlayers = 65536;
}  // namespace

// Finds a user's record in PLAYER.DAT by name or appends a starting player, while helpers decide
// which names the file can hold and make text printable. The search prefers an exact match, falls
// back to the first one that differs only in ASCII case, and adds a record only when neither
// exists. On success the record number and its bytes are handed back together; on failure the
// error text says which step failed.
bool FindOrAddPlayer(const std::string& absDir, const std::string& name, const std::string& alias, uint32_t& record,
                     uint8_t* rec, bool& added, std::string& error) {
  added = false;
  std::string path = HostPath(absDir + "/PLAYER.DAT");
  // A LORD directory without players yet: the first user makes the file,
  // under its own name only (never through a link).
  int made = OpenContained(path, O_RDWR, CreateMode::IfMissing);
  if (made < 0) {
    error = "cannot open " + path + " (DOS error " + std::to_string(DosErrorFor(errno, kDosAccessDenied)) + ")";
    return false;
  }
  ::close(made);
  RecordFile file;
  if (int e = file.Open(path, FileAccess::ReadWrite, kHostRecordSize)) {
    error = "cannot open " + path + " (DOS error " + std::to_string(e) + ")";
    return false;
  }
  // Taken before the records are counted, so that two sessions adding players at once do not
  // settle on the same new record number.
  if (int e = file.LockRecords(0, 0, true)) {
    error = "cannot lock " + path + " (DOS error " + std::to_string(e) + ")";
    return false;
  }
  uint32_t count = file.RecordCount();
  uint32_t scan = count < kMaxPlayers ? count : kMaxPlayers;
  int64_t exact = -1, folded = -1;
  uint8_t buf[kHostRecordSize];
  // An exact match ends the scan at once, but a match by case is only remembered: with "ANN" in
  // record 2 and "Ann" in record 5, a search for "Ann" gives 5 and one for "ann" gives 2.
  for (uint32_t i = 0; i < scan && exact < 0; ++i) {
    if (int e = file.Read(buf)) {
      error = "cannot read " + path + " (DOS error " + std::to_string(e) + ")";
      return false;
    }
    std::string stored = GetPString(buf + HostField::userName, HostField::userNameRoom);
    if (stored == name) {
      exact = i;
      std::memcpy(rec, buf, kHostRecordSize);
    } else if (folded < 0 && AsciiLower(stored) == AsciiLower(name)) {
      folded = i;
    }
  }
  if (exact >= 0 || folded >= 0) {
    record = static_cast<uint32_t>(exact >= 0 ? exact : folded);
    // The scan read on past the folded match and did not keep its bytes, so they are read again
    // here.
    if (exact < 0) {
      file.Seek(record);
      if (int e = file.Read(rec)) {
        error = "cannot read " + path + " (DOS error " + std::to_string(e) + ")";
        return false;
      }
    }
    return true;
  }
  if (count >= kMaxPlayers) {
    error = path + " holds " + std::to_string(count) + " players; INFO.<node> can name only records 0 to " +
            std::to_string(kMaxPlayers - 1) + ", so no new player is added";
    return false;
  }
  MakeStartingPlayer(rec, alias, name, 1, 0);
  record = count;  // an incomplete record at the end (a write cut short) is replaced
  if (int e = file.Seek(record); e != 0 || (e = file.Write(rec)) != 0) {
    error = "cannot add a player to " + path + " (DOS error " + std::to_string(e) + ")";
    return false;
  }
  ::fdatasync(file.fd);
  added = true;
  return true;
}

// The loop takes bytes as unsigned so that a high one cannot sign-extend in the hex format. Escape
// (27) becomes the four characters \x1B; a backslash already in the text stays as it is.
std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (IsControlByte(c)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

bool PlayerDatName(const std::string& name, std::string& stored, std::string& why) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsControlByte(static_cast<unsigned char>(name[i]))) {
      why = "holds a control byte (byte " + std::to_string(i + 1) + "), which PLAYER.DAT cannot keep apart from a blank";
      return false;
    }
  }
  const bool oneWord = name.find(' ') == std::string::npos;
  const std::size_t room = oneWord ? HostField::userNameRoom - 1 : HostField::userNameRoom;
  if (name.size() > room) {
    why = "is " + std::to_string(name.size()) + " characters long; PLAYER.DAT keeps names of up to " +
          std::to_string(HostField::userNameRoom) + " (one word: " + std::to_string(HostField::userNameRoom - 1) +
          ", as a blank follows it), and a name cut short could be another user's";
    return false;
  }
  // The blank counts towards the room, hence the limit one lower for a single word: "Ann" is
  // stored as "Ann ", while "Ann Lee" stays unchanged.
  stored = oneWord ? name + " " : name;
  return true;
}

bool IsDoorServerName(std::string_view name) {
  std::size_t close = name.find(']');
  // In "[TAG]name" the bracket closes at index 4, so the three characters from index 1 are
  // checked. Nothing after the bracket is examined.
  return !name.empty() && name[0] == '[' && close != std::string_view::npos && ValidBbsTag(name.substr(1, close - 1));
}
