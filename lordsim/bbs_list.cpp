/*
 * Reads the list of BBSes and supplies the tests a caller is checked with. ReadBbsList cuts the
 * text into lines and fields, checks each tag and turns each address into an AddressRange.
 * AddressInRange then compares a peer with such a range by its leading bits, and SameSecret
 * compares two strings. Nothing is kept between calls; the list belongs to the caller.
 */
#include "lordsim/bbs_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "lordsim/ascii.h"
#include "lordsim/files.h"

namespace {
constexpr std::size_t kTagRoom = 16;

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A '#' counts only where a field would begin, so "ab#c" stays one whole field while "ab #c"
    // yields just "ab".
    if (i >= line.size() || line[i] == '#') break;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    fields.emplace_back(line.substr(start, i - start));
  }
  return fields;
}

// The peer's address as the bytes a range holds.
void PeerBytes(const sockaddr_storage& peer, int& family, uint8_t* bytes) {
  family = peer.ss_family;
  if (family == AF_INET) {
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
    return;
  }
  // For other families the bytes stay untouched; the family returned differs from the two that
  // ParseAddressRange sets, so such a peer matches no parsed range.
  if (family != AF_INET6) return;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    family = AF_INET;
    // A mapped address carries the IPv4 address in its last four bytes. Taking it out lets a
    // listed IPv4 range match callers on an IPv6 socket.
    std::memcpy(bytes, a.s6_addr + 12, 4);
  } else {
    std::memcpy(bytes, a.s6_addr, 16);
  }
}
}  // namespace

bool ValidBbsTag(std::string_view tag) {
  if (tag.empty() || tag.size() > kTagRoom) return false;
  for (char c : tag) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

bool ParseAddressRange(std::string_view text, AddressRange& range) {
  std::string address(text.substr(0, text.find('/')));
  range = AddressRange{};
  if (inet_pton(AF_INET, address.c_str(), range.bytes) == 1) {
    range.family = AF_INET;
  } else if (inet_pton(AF_INET6, address.c_str(), range.bytes) == 1) {
    range.family = AF_INET6;
  } else {
    return false;
  }
  int most = range.family == AF_INET ? 32 : 128;
  // Without a slash the whole address must match, so a single host is a range of full prefix
  // length.
  range.prefix = most;
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return true;
  std::string_view bits = text.substr(slash + 1);
  // Digits only, three at most: this refuses signs and an empty prefix, and keeps stoi from
  // throwing.
  if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  range.prefix = std::stoi(std::string(bits));
  return range.prefix <= most;
}

bool AddressInRange(const sockaddr_storage& peer, const AddressRange& range) {
  int family = 0;
  uint8_t bytes[16] = {};
  PeerBytes(peer, family, bytes);
  if (family != range.family) return false;
  int whole = range.prefix / 8, rest = range.prefix % 8;
  if (std::memcmp(bytes, range.bytes, static_cast<std::size_t>(whole)) != 0) return false;
  // Needed for full prefixes too: for an IPv6 /128 whole is 16, and bytes[16] would lie past the
  // array.
  if (rest == 0) return true;
  auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (bytes[whole] & mask) == (range.bytes[whole] & mask);
}

bool ReadBbsList(const std::string& path, std::vector<ListedBbs>& list, std::string& error) {
  std::string text;
  if (!ReadWholeFile(path, text)) {
    error = path + ": cannot be read";
    return false;
  }
  // Cleared only once the file has been read. After an error further down, the list holds the
  // entries before the faulty line.
  list.clear();
  int number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t eol = text.find('\n', at);
    std::string_view line = std::string_view(text).substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    at = eol == std::string::npos ? text.size() : eol + 1;
    // Counted before blank and comment lines are skipped, so messages give the line number an
    // editor shows.
    ++number;
    // Fields splits at blanks and tabs only, so a CR left here would become part of the last
    // address.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> f = Fields(line);
    if (f.empty()) continue;
    std::string where = path + " line " + std::to_string(number) + ": ";
    // A blank after a comma in the addresses makes a fourth field and is refused here.
    if (f.size() != 3) {
      error = where + "wants TAG PASSWORD ADDRESS[,ADDRESS...], found " + std::to_string(f.size()) + " field" +
              (f.size() == 1 ? "" : "s");
      return false;
    }
    ListedBbs bbs;
    bbs.tag = f[0];
    bbs.password = f[1];
    bbs.line = number;
    if (!ValidBbsTag(bbs.tag)) {
      error = where + "the tag \"" + bbs.tag + "\" is not 1 to 16 letters, digits, '-', '_' or '.'";
      return false;
    }
    // Tags that differ in case only would fold their users together.
    for (const ListedBbs& other : list) {
      if (AsciiLower(other.tag) == AsciiLower(bbs.tag)) {
        error = where + "the tag " + bbs.tag + " is listed on line " + std::to_string(other.line) + " already";
        return false;
      }
    }
    std::string_view addresses = f[2];
    for (std::size_t from = 0; from <= addresses.size();) {
      std::size_t comma = addresses.find(',', from);
      std::string_view one = addresses.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
      AddressRange range;
      if (!ParseAddressRange(one, range)) {
        error = where + "\"" + std::string(one) + "\" is not an IPv4 or IPv6 address or CIDR range";
        return false;
      }
      bbs.from.push_back(range);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    list.push_back(bbs);
  }
  return true;
}

bool SameSecret(std::string_view a, std::string_view b) {
  // Every byte of the longer one is looked at whatever differs first.
  std::size_t n = a.size() > b.size() ? a.size() : b.size();
  // The shorter string is padded with zero bytes below, so a difference in length must count by
  // itself; otherwise "a" would equal "a" followed by a zero byte.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  volatile unsigned char result = diff;  // not turned into an early return
  return result == 0;
}
