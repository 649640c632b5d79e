/*
 * Settles which character set a caller gets and converts UTF-8 keys to CP437. TerminalTypes
 * collects the offered names and lets the first one recognised decide. RefusalWatch and
 * Utf8KeysToCp437 both work on raw bytes and carry their state from one call to the next, so each
 * connection needs its own objects and must feed them its bytes in order.
 */
#include "lordsim/charset.h"

#include <algorithm>

#include "common/cp437.h"
#include "lordsim/ascii.h"

namespace {
// Enough for any real client's list; a client that never repeats itself is
// not asked forever.
constexpr std::size_t kMostTypes = 16;

bool NamedOrVariant(const std::string& type, std::string_view name) {
  if (type.compare(0, name.size(), name) != 0) return false;
  // A type equal to the name or followed by '-' passes: "syncterm-x" does, "synctermx" does not.
  // The prefix test above ensures that type is at least as long as name.
  return type.size() == name.size() || type[name.size()] == '-';
}
}  // namespace

bool ParseCharset(std::string_view text, Charset& charset) {
  std::string t = AsciiLower(text);
  if (t == "auto") charset = Charset::Auto;
  else if (t == "cp437") charset = Charset::Cp437;
  else if (t == "utf8" || t == "utf-8") charset = Charset::Utf8;
  else return false;
  return true;
}

const char* CharsetName(Charset charset) {
  switch (charset) {
    case Charset::Cp437: return "CP437";
    case Charset::Utf8: return "UTF-8";
    default: return "auto";
  }
}

bool IsUtf8Terminal(std::string_view type) {
  std::string t = AsciiLower(type);
  // A digit must follow "vt", so "vt100" counts but "vtx" does not.
  if (t.size() > 2 && t[0] == 'v' && t[1] == 't' && t[2] >= '0' && t[2] <= '9') return true;
  for (std::string_view name : {"xterm", "screen", "tmux", "rxvt", "linux", "putty", "konsole", "gnome", "kitty",
                                "alacritty", "foot", "wezterm", "iterm"})
    if (t.compare(0, name.size(), name) == 0) return true;
  return false;
}

bool IsAnsiBbsTerminal(std::string_view type) {
  std::string t = AsciiLower(type);
  // Plain "ansi" only: "ansi-generic" and the like are not PC terminals.
  if (t == "ansi" || t == "ansibbs" || t == "pc-ansi") return true;
  for (std::string_view name : {"ansi-bbs", "pcansi", "syncterm", "cterm", "netrunner"})
    if (NamedOrVariant(t, name)) return true;
  return false;
}

bool TerminalTypes::Take(std::string_view type) {
  // The name goes to the log: printable characters only, and not many.
  std::string t;
  for (char c : AsciiLower(type))
    if (c > ' ' && c < 0x7f && t.size() < 40) t += c;
  // A repeated name means the client has reached the end of its list. An answer with nothing
  // printable ends the asking too.
  if (t.empty() || std::find(offered.begin(), offered.end(), t) != offered.end()) return false;
  offered.push_back(t);
  return !IsAnsiBbsTerminal(t) && !IsUtf8Terminal(t) && offered.size() < kMostTypes;
}

Charset TerminalTypes::Choice() const {
  for (const std::string& t : offered) {
    if (IsAnsiBbsTerminal(t)) return Charset::Cp437;
    if (IsUtf8Terminal(t)) return Charset::Utf8;
  }
  return Charset::Utf8;
}

std::string TerminalTypes::Listed() const {
  std::string out;
  for (const std::string& t : offered) out += (out.empty() ? "" : ", ") + t;
  return out.empty() ? "none" : out;
}

bool RefusalWatch::Refused(std::string_view raw) {
  // Follows telnet commands byte by byte. 255 252 followed by the option is a refusal, even when
  // split between reads. A doubled 255 is data and returns to state 0, and bytes inside a
  // subnegotiation cannot pass for a refusal because only 255 240 leaves it.
  constexpr unsigned char kIac = 255, kWont = 252, kSb = 250, kSe = 240;
  bool refused = false;
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    switch (state) {
      case 0: state = b == kIac ? 1 : 0; break;
      case 1: state = b == kWont ? 2 : b == kSb ? 3 : (b >= 251 && b <= 254) ? 5 : 0; break;
      case 2:
        // The loop runs on after a match so that state is right for the bytes of the next read.
        refused = refused || b == option;
        state = 0;
        break;
      case 3: state = b == kIac ? 4 : 3; break;
      case 4: state = b == kSe ? 0 : 3; break;
      default: state = 0; break;  // the option byte of another verb
    }
  }
  return refused;
}

std::string Utf8KeysToCp437::Convert(std::string_view keys) {
  std::string out;
  for (char c : keys) {
    auto b = static_cast<unsigned char>(c);
    bool continuation = (b & 0xC0) == 0x80;
    if (!pending.empty() && !continuation) {
      out += pending;  // cut short: what came is passed on as it is
      pending.clear();
    }
    // Only 0xC2 to 0xF4 can begin a multi-byte character. ASCII and stray continuation bytes go
    // out unchanged.
    if (pending.empty() && (b < 0xC2 || b > 0xF4)) {
      out += c;
      continue;
    }
    pending += c;
    auto lead = static_cast<unsigned char>(pending[0]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // An incomplete character stays in pending, and the next call goes on with it.
    if (pending.size() < length) continue;
    // The mask keeps the lead byte's value bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For C3 A9 that is 3, then 3 << 6 | 0x29 gives U+00E9.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(pending[k]) & 0x3F);
    // A PC glyph of a control byte is not made a control key.
    unsigned char key = cp >= 0x80 ? UnicodeToCp437(cp) : '?';
    out += static_cast<char>(key < 32 || key == 127 ? '?' : key);
    pending.clear();
  }
  return out;
}
