// What a visit may leave behind in the LORD directory, whatever it met on
// the way (hostile keys, broken files, a full disk): each check compares the
// files before and after and names the first record that is torn, crossed
// or changed where it must not be. Shared by the visit fuzz target and the
// robustness tests.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/shown_text.h"
#include "door/dropfile.h"
#include "door/host_player.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"

// A DCR.DAT record and a PROPERTY.DAT owner, as the scripted visits set them up.
inline std::string DailyBytes(const std::string& realName, const std::string& alias, int day, int position,
                              int32_t money, int32_t gameBank = 0) {
  DailyRecord r;
  r.realName = realName;
  r.alias = alias;
  r.visitDay = static_cast<int16_t>(day);
  r.position = static_cast<int16_t>(position);
  r.moneyOnHand = money;
  r.gameBank = gameBank;
  r.propertyStatus = 5;
  uint8_t b[kDailyRecordSize];
  EncodeDailyRecord(r, b);
  return std::string(reinterpret_cast<const char*>(b), kDailyRecordSize);
}

inline void SetOwner(std::string& props, int square, const std::string& realName, const std::string& alias) {
  for (std::size_t at = 0; at + kPropertyRecordSize <= props.size(); at += kPropertyRecordSize) {
    auto* rec = reinterpret_cast<uint8_t*>(props.data() + at);
    PropertyRecord r;
    DecodePropertyRecord(rec, r);
    if (r.square != square) continue;
    r.ownerRealName = realName;
    r.ownerAlias = alias;
    r.status = 1;
    EncodePropertyRecord(r, rec);
  }
}

// Every file of a directory, by name.
using DirSnapshot = std::map<std::string, std::string>;

inline DirSnapshot TakeSnapshot(const std::string& dir) {
  DirSnapshot snap;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return snap;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::ifstream f(dir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    snap[name] = ss.str();
  }
  ::closedir(d);
  return snap;
}

inline const std::string* Find(const DirSnapshot& s, const std::string& name) {
  auto it = s.find(name);
  return it == s.end() ? nullptr : &it->second;
}

// Who is visiting: the record number in PLAYER.DAT and the names the module
// files the caller's records under.
struct VisitCaller {
  int record = 0;
  std::string realName;  // first name, blank, last name
  std::string alias;
  std::string node = "1";
};

// The letters of a mail file from its first letter on: each one in the card
// form (CR LF before each of eight pieces, "`b" code line) or the quick form
// (CR before each of seven pieces, "`G" code line), nothing between them,
// no line end inside a piece. "" when well-formed.
inline std::string CheckLetters(const std::string& text, int& letters) {
  letters = 0;
  const std::string head = "`%     -*- Deedcroft Bank notifies you about your Renter -*-";
  std::size_t at = 0;
  while (at < text.size()) {
    bool card = text.compare(at, 2, "\r\n") == 0;
    if (!card && text[at] != '\r') return "mail: no line end where letter " + std::to_string(letters + 1) + " begins";
    const std::string end = card ? "\r\n" : "\r";
    const int pieces = card ? 8 : 7;
    std::vector<std::string> piece;
    std::size_t p = at;
    for (int i = 0; i < pieces; ++i) {
      if (text.compare(p, end.size(), end) != 0) return "mail: letter " + std::to_string(letters + 1) + " is cut short";
      p += end.size();
      std::size_t stop = p;
      while (stop < text.size() && text[stop] != '\r' && text[stop] != '\n' && text[stop] != 26) ++stop;
      piece.push_back(text.substr(p, stop - p));
      p = stop;
    }
    const int first = card ? 2 : 1;  // pieces before the bank's heading
    for (int i = 0; i < first; ++i)
      if (piece[i] != "`2") return "mail: letter " + std::to_string(letters + 1) + " does not open with `2";
    if (piece[first] != head) return "mail: letter " + std::to_string(letters + 1) + " has no heading";
    const std::string& code = piece.back();
    if (code.size() < 3 || code.compare(0, 2, card ? "`b" : "`G") != 0)
      return "mail: letter " + std::to_string(letters + 1) + " has no code line";
    for (std::size_t i = 2; i < code.size(); ++i)
      if (!((code[i] >= '0' && code[i] <= '9') || (i == 2 && code[i] == '-')))
        return "mail: code line of letter " + std::to_string(letters + 1) + " is not an amount";
    for (const std::string& s : piece)
      if (s.size() > 255) return "mail: a line of letter " + std::to_string(letters + 1) + " is over 255";
    ++letters;
    at = p;
  }
  return "";
}

// A mail file after the visit: what LORD had there is kept (a Ctrl-Z end
// mark in the last 128 bytes may have been cut off), then whole letters.
inline std::string CheckMailFile(const std::string* before, const std::string& after, int& letters) {
  std::size_t keep = 0;
  if (before) {
    keep = before->size();
    std::size_t from = keep > 128 ? keep - 128 : 0;
    std::size_t z = before->find('\x1a', from);
    if (z != std::string::npos) keep = z;
    if (after.size() < keep || after.compare(0, keep, *before, 0, keep) != 0) {
      if (after == *before) return "";
      return "mail: what was in the file before is changed";
    }
    if (after == *before) {
      letters = 0;
      return "";
    }
  }
  return CheckLetters(after.substr(keep), letters);
}

inline bool IsHostGameField(std::size_t offset) {
  struct Span {
    std::size_t at, size;
  };
  static constexpr Span kFields[] = {{HostField::hitPoints, 2}, {HostField::forestFights, 2}, {HostField::gold, 4},
                                     {HostField::bank, 4},      {HostField::charm, 2},        {HostField::exitFlagA, 1},
                                     {HostField::experience, 4}, {HostField::exitFlagB, 1},   {HostField::horse, 2},
                                     {HostField::weirdEvent, 2}};
  for (const Span& s : kFields)
    if (offset >= s.at && offset < s.at + s.size) return true;
  return false;
}

inline std::vector<DailyRecord> DailyRecordsOf(const std::string& bytes) {
  std::vector<DailyRecord> out;
  for (std::size_t at = 0; at + kDailyRecordSize <= bytes.size(); at += kDailyRecordSize) {
    DailyRecord r;
    DecodeDailyRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at), r);
    out.push_back(r);
  }
  return out;
}

// "" when every file is sound; otherwise what is wrong with the first one.
// `missingOk` names files that the case itself removed.
inline std::string CheckVisitFiles(const DirSnapshot& before, const DirSnapshot& after, const VisitCaller& caller,
                                   const std::vector<std::string>& missingOk = {}) {
  auto removedByCase = [&](const std::string& n) {
    for (const auto& m : missingOk)
      if (m == n) return true;
    return false;
  };
  // The caller's names as the module stores (and decodes) them: a control
  // byte reads as ".".
  const std::string callerRealName = ShownText(caller.realName), callerAlias = ShownText(caller.alias);

  // Nothing LORD or the module had may vanish.
  for (const auto& [name, bytes] : before)
    if (!Find(after, name) && !removedByCase(name)) return name + " is gone";

  // PLAYER.DAT: other players' records untouched; the caller's changes only
  // in the fields the game writes.
  if (const std::string* b = Find(before, "PLAYER.DAT"); b && Find(after, "PLAYER.DAT")) {
    const std::string& a = *Find(after, "PLAYER.DAT");
    if (a.size() != b->size()) return "PLAYER.DAT changed size";
    for (std::size_t i = 0; i < a.size(); ++i) {
      std::size_t rec = i / kHostRecordSize, off = i % kHostRecordSize;
      if (a[i] == (*b)[i]) continue;
      if (static_cast<int>(rec) != caller.record || !IsHostGameField(off))
        return "PLAYER.DAT record " + std::to_string(rec) + " byte " + std::to_string(off) + " changed";
    }
  }

  // PROPERTY.DAT: same records; only an owner (the caller, or no-one after
  // the weekly reset) and the status change.
  if (const std::string* b = Find(before, "PROPERTY.DAT"); b && Find(after, "PROPERTY.DAT")) {
    const std::string& a = *Find(after, "PROPERTY.DAT");
    if (a.size() != b->size()) return "PROPERTY.DAT changed size";
    for (std::size_t at = 0; at + kPropertyRecordSize <= a.size(); at += kPropertyRecordSize) {
      PropertyRecord was, now;
      DecodePropertyRecord(reinterpret_cast<const uint8_t*>(b->data() + at), was);
      DecodePropertyRecord(reinterpret_cast<const uint8_t*>(a.data() + at), now);
      std::string which = "PROPERTY.DAT record " + std::to_string(at / kPropertyRecordSize);
      if (now.propertyName != was.propertyName || now.cost != was.cost || now.rent != was.rent ||
          now.square != was.square)
        return which + ": name, cost, rent or square changed";
      bool same = now.ownerRealName == was.ownerRealName && now.ownerAlias == was.ownerAlias && now.status == was.status;
      bool bought = now.ownerRealName == callerRealName && now.ownerAlias == callerAlias && now.status == 1;
      bool reset = now.ownerRealName == "No-one" && now.ownerAlias == "No-one" && now.status == 5;
      if (!same && !bought && !reset) return which + ": owner torn or crossed";
    }
  }

  // DCR.DAT: other callers' records untouched, the caller's record still
  // the caller's, one of it at most, and whole records only (an incomplete
  // tail that was there before may stay).
  if (const std::string* a = Find(after, "DCR.DAT")) {
    const std::string* b = Find(before, "DCR.DAT");
    std::string was = b ? *b : "";
    if (a->size() % kDailyRecordSize != 0 && a->size() != was.size() &&
        a->size() % kDailyRecordSize != was.size() % kDailyRecordSize)
      return "DCR.DAT holds a torn record";
    auto now = DailyRecordsOf(*a), then = DailyRecordsOf(was);
    int mine = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
      bool isCaller = now[i].realName == callerRealName;
      if (isCaller) ++mine;
      if (i < then.size()) {
        bool wasCaller = then[i].realName == callerRealName;
        if (!wasCaller && std::string(reinterpret_cast<const char*>(now[i].raw), kDailyRecordSize) !=
                              std::string(reinterpret_cast<const char*>(then[i].raw), kDailyRecordSize))
          return "DCR.DAT record " + std::to_string(i) + " of another caller changed";
        if (wasCaller && (!isCaller || now[i].alias != then[i].alias))
          return "DCR.DAT record " + std::to_string(i) + " of the caller is crossed";
      }
    }
    if (mine > 1) return "DCR.DAT holds the caller twice";
  }

  // INFO.<node>: as it was, or LORD's 14 lines with the caller's names.
  const std::string drop = "INFO." + caller.node;
  if (const std::string* b = Find(before, drop)) {
    const std::string* a = Find(after, drop);
    if (!a) return drop + " is gone";
    if (*a != *b) {
      std::vector<std::string> lines;
      std::size_t at = 0;
      while (at < a->size()) {
        std::size_t e = a->find("\r\n", at);
        if (e == std::string::npos) return drop + " ends inside a line";
        lines.push_back(a->substr(at, e - at));
        at = e + 2;
      }
      if (lines.size() != 14) return drop + " has " + std::to_string(lines.size()) + " lines";
      DropInfo was, now;
      std::vector<std::string> old;
      for (std::size_t p = 0, e; p < b->size() && (e = b->find("\r\n", p)) != std::string::npos; p = e + 2)
        old.push_back(b->substr(p, e - p));
      old.resize(14);
      ParseDropLines(old.data(), 14, was);
      ParseDropLines(lines.data(), 14, now);
      if (now.alias != was.alias || now.firstName != was.firstName || now.lastName != was.lastName ||
          now.recordNumber != was.recordNumber)
        return drop + " names another caller";
    }
  }

  // DCRDATE.DAT: its one record whole.
  if (const std::string* a = Find(after, "DCRDATE.DAT"); a && Find(before, "DCRDATE.DAT") && a->size() != 3)
    return "DCRDATE.DAT is torn";

  // Mail files: LORD's letters kept, the module's whole.
  for (const auto& [name, bytes] : after) {
    if (name.rfind("MAIL", 0) != 0) continue;
    int letters = 0;
    std::string e = CheckMailFile(Find(before, name), bytes, letters);
    if (!e.empty()) return name + ": " + e;
  }
  return "";
}
