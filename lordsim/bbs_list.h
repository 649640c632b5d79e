// The BBSes a door server lets in over rlogin: one a line,
//   TAG PASSWORD ADDRESS[,ADDRESS...]
// an address being an IPv4 or IPv6 address or a CIDR range of either; a `#`
// at the start of a line or of a field starts a comment. Read once, at the
// server's start.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AddressRange {
  int family = 0;        // AF_INET or AF_INET6
  uint8_t bytes[16] = {};  // network order; 4 used for IPv4
  int prefix = 0;        // bits that must match
};

struct ListedBbs {
  std::string tag;
  std::string password;
  std::vector<AddressRange> from;
  int line = 0;
};

// A tag as the list and the handshake spell it: 1 to 16 letters, digits,
// '-', '_' or '.'.
bool ValidBbsTag(std::string_view tag);
// "10.0.0.0/8", "192.0.2.7", "2001:db8::/32", "::1".
bool ParseAddressRange(std::string_view text, AddressRange& range);
// Whether the peer's address lies in the range (an IPv4 caller reaching an
// IPv6 socket as ::ffff:a.b.c.d is taken as IPv4).
bool AddressInRange(const sockaddr_storage& peer, const AddressRange& range);
// The whole list; false with `error` naming the line and what is wrong
// with it (never the password).
bool ReadBbsList(const std::string& path, std::vector<ListedBbs>& list, std::string& error);
// Equal strings, compared in a time that depends on their lengths only.
bool SameSecret(std::string_view a, std::string_view b);
