/*
 * Turns a BBS's drop file into a BbsDrop. ReadBbsDropFile takes the kind from the file name,
 * splits the bytes into lines and checks how many there are before a Reader hands them to the
 * parser for that kind. The parsers fetch lines by fixed number, so the count has to be checked
 * first. The tests both kinds share, node range and a named user, come last. A failure returns
 * false with a message in error, and drop may then be partly filled.
 */
#include "lordsim/bbs_dropfile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "lordsim/ascii.h"
#include "lordsim/lordsim.h"

namespace {
// Least number of lines accepted; extra lines are ignored. It must not fall below the highest line
// number the parser for that kind reads.
constexpr std::size_t kDoor32Lines = 11;
constexpr std::size_t kDoorSysLines = 52;
constexpr long kMaxMinutes = 1440;
// The lines that name the user.
constexpr int kDoor32RealName = 6, kDoor32Alias = 7;
constexpr int kDoorSysRealName = 10, kDoorSysAlias = 36;

std::string Trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// A whole decimal number, blanks around it allowed.
bool Number(const std::string& line, long& value) {
  std::string t = Trimmed(line);
  if (t.empty()) return false;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars stops at the first character that does not fit, so "12x" leaves 12 in value and
  // still fails here. Callers must not use value after false.
  return ec == std::errc() && ptr == t.data() + t.size();
}

long Clamp(long v, long lo, long hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Lines end in CR LF or LF; a Ctrl-Z ends the text (DOS editors put one).
// Control bytes other than tabs mean the file is not a drop file: false,
// with the line (from 1) and the byte in it (from 1) that holds one.
bool SplitText(const std::string& bytes, std::vector<std::string>& lines, std::size_t& badLine,
               std::size_t& badByte) {
  std::string line;
  // True while the current line holds bytes that no LF has closed. It keeps a last line without a
  // line end, yet adds no empty line after a final LF: "a\nb" gives two lines, "a\n" gives one.
  bool open = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 26) break;
    // Only a CR directly before LF is dropped. A lone CR goes on to the control byte test and
    // fails the file.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      continue;
    }
    if ((c < 32 && c != '\t') || c == 127) {
      badLine = lines.size() + 1;
      // The line so far holds every byte before this one, so its length plus one is the byte's
      // position.
      badByte = line.size() + 1;
      return false;
    }
    line += static_cast<char>(c);
    open = true;
  }
  if (open) lines.push_back(line);
  return true;
}

// Gives the parsers numbered access to the lines and one way to report a bad number. It holds
// references only, so it must not outlive the ReadBbsDropFile call that builds it.
struct Reader {
  const std::vector<std::string>& lines;
  std::string& error;
  const char* kind;
  const std::string& path;

  // Counts from 1 as the messages do and checks no bounds; the line count test in ReadBbsDropFile
  // keeps n in range.
  const std::string& Line(int n) const { return lines[static_cast<std::size_t>(n - 1)]; }
  bool Fail(int n, const char* what) const {
    error = path + ": line " + std::to_string(n) + " of " + kind + " (" + what + ") is \"" + Line(n) +
            "\", not a number";
    return false;
  }
  // Fail returns false, so a bad number both sets the message and ends the caller's chain of ||
  // tests at the first faulty line.
  bool Need(int n, const char* what, long& v) const { return Number(Line(n), v) || Fail(n, what); }
  long Optional(int n) const {
    long v = 0;
    return Number(Line(n), v) ? v : 0;
  }
};

// A line that names the user, as the messages call it; nullptr for another.
const char* UserField(BbsDropKind kind, std::size_t line) {
  bool door32 = kind == BbsDropKind::Door32;
  auto n = static_cast<int>(line);
  if (n == (door32 ? kDoor32RealName : kDoorSysRealName)) return "real name";
  if (n == (door32 ? kDoor32Alias : kDoorSysAlias)) return "alias";
  return nullptr;
}

bool ParseDoor32(const Reader& r, BbsDrop& d) {
  long comm = 0, handle = 0, minutes = 0, node = 0, emulation = 1;
  if (!r.Need(1, "comm type", comm) || !r.Need(2, "comm handle", handle) || !r.Need(9, "minutes left", minutes) ||
      !r.Need(11, "node number", node))
    return false;
  if (comm < 0 || comm > 2) {
    r.error = r.path + ": line 1 of DOOR32.SYS names comm type " + std::to_string(comm) +
              "; known are 0 (local), 1 (serial) and 2 (telnet)";
    return false;
  }
  // Only a clean 0 turns ANSI off; a line that is no number leaves the default of true.
  if (Number(r.Line(10), emulation) && emulation == 0) d.ansi = false;
  d.commType = static_cast<int>(comm);
  d.local = comm == 0;
  // Values outside 0 to 1000000 become -1, the mark for no handle, before the cast to int could
  // change them.
  d.handle = handle < 0 || handle > 1000000 ? -1 : static_cast<int>(handle);
  d.baud = d.portBaud = Clamp(r.Optional(3), 0, 2147483647L);
  d.realName = Trimmed(r.Line(kDoor32RealName));
  d.alias = Trimmed(r.Line(kDoor32Alias));
  d.minutesLeft = static_cast<int>(Clamp(minutes, 0, kMaxMinutes));
  // Clamped to one step beyond each end of the valid range, so a bad number stays bad through the
  // cast to int and ReadBbsDropFile refuses it. 4294967297 becomes 256 here, where a bare cast
  // would commonly give 1.
  d.node = static_cast<int>(Clamp(node, -1, 256));
  return true;
}

bool ParseDoorSys(const Reader& r, BbsDrop& d) {
  // Line 1: "COM0:" for a local visit, "COM1:" ... for a caller.
  std::string port = AsciiLower(Trimmed(r.Line(1)));
  long number = 0;
  // The colon is optional: "com1:" has five characters, so substr(3, 1) yields "1", and "com1"
  // yields the same. "com:" leaves an empty number and is refused.
  if (port.size() < 4 || port.compare(0, 3, "com") != 0 ||
      !Number(port.back() == ':' ? port.substr(3, port.size() - 4) : port.substr(3), number) || number < 0) {
    r.error = r.path + ": line 1 of DOOR.SYS (comm port) is \"" + r.Line(1) + "\", not COM0: to COMn:";
    return false;
  }
  long node = 0, minutes = 0;
  if (!r.Need(4, "node number", node) || !r.Need(19, "minutes left", minutes)) return false;
  d.local = number == 0;
  d.commType = d.local ? 0 : 2;
  d.baud = Clamp(r.Optional(2), 0, 2147483647L);
  d.portBaud = Clamp(r.Optional(5), 0, 2147483647L);
  if (d.portBaud == 0) d.portBaud = d.baud;
  d.realName = Trimmed(r.Line(kDoorSysRealName));
  d.alias = Trimmed(r.Line(kDoorSysAlias));
  d.minutesLeft = static_cast<int>(Clamp(minutes, 0, kMaxMinutes));
  std::string graphics = AsciiLower(Trimmed(r.Line(20)));
  // Any other value, an empty line included, leaves ANSI on.
  d.ansi = !(graphics == "ng" || graphics == "7e");
  d.node = static_cast<int>(Clamp(node, -1, 256));
  return true;
}
}  // namespace

bool ReadBbsDropFile(const std::string& path, BbsDrop& drop, std::string& error) {
  // Clears what an earlier read may have left, since the parsers do not set every field in every
  // case.
  drop = BbsDrop{};
  std::size_t slash = path.rfind('/');
  std::string name = AsciiLower(slash == std::string::npos ? path : path.substr(slash + 1));
  if (name == "door32.sys") {
    drop.kind = BbsDropKind::Door32;
  } else if (name == "door.sys") {
    drop.kind = BbsDropKind::DoorSys;
  } else {
    error = path + ": not a drop file this door reads (DOOR32.SYS or DOOR.SYS, in any case)";
    return false;
  }
  const char* kind = drop.kind == BbsDropKind::Door32 ? "DOOR32.SYS" : "DOOR.SYS";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot read the drop file: " + std::strerror(errno);
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path + ": cannot read the drop file";
    return false;
  }
  std::vector<std::string> lines;
  std::size_t badLine = 0, badByte = 0;
  if (!SplitText(bytes, lines, badLine, badByte)) {
    // A BBS user's name with an escape sequence in it is the likely cause:
    // say whose name it is, as for any other name that cannot be kept.
    const char* field = UserField(drop.kind, badLine);
    if (field != nullptr) {
      std::size_t start = 0;  // of the line in the file
      // Steps over one LF for each earlier line: for badLine 3 it runs twice. Each find succeeds
      // because SplitText counted those same LFs before it stopped.
      for (std::size_t n = 1; n < badLine; ++n) start = bytes.find('\n', start) + 1;
      // Without a later line end the count becomes very large, and substr cuts it to the end of
      // the file.
      std::string text = bytes.substr(start, bytes.find_first_of("\r\n", start) - start);
      error = path + ": the user's " + field + " \"" + Shown(text) + "\" (line " + std::to_string(badLine) + " of " +
              kind + ") holds a control byte (byte " + std::to_string(badByte) +
              "); no LORD player is found or added for this user";
    } else {
      error = path + ": not a text file (a control byte on line " + std::to_string(badLine) + "); " + kind +
              " is plain text, one value a line";
    }
    return false;
  }
  std::size_t need = drop.kind == BbsDropKind::Door32 ? kDoor32Lines : kDoorSysLines;
  if (lines.size() < need) {
    error = path + ": " + kind + " is too short: " + std::to_string(lines.size()) + " lines, " +
            std::to_string(need) + " expected";
    return false;
  }
  Reader r{lines, error, kind, path};
  if (!(drop.kind == BbsDropKind::Door32 ? ParseDoor32(r, drop) : ParseDoorSys(r, drop))) return false;
  // Catches the -1 and 256 that the parsers' clamping leaves for numbers out of range.
  if (drop.node < 0 || drop.node > 255) {
    error = path + ": the node number is outside 0 to 255";
    return false;
  }
  if (drop.realName.empty() && drop.alias.empty()) {
    error = path + ": the drop file names no user (real name and alias both empty)";
    return false;
  }
  return true;
}
