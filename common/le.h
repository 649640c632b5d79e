// Little-endian fields and length-prefixed strings of the on-disk records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
inline void PutI16(uint8_t* p, int16_t v) {
  auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}
inline void PutI32(uint8_t* p, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// A string field: one length byte, then room for `room` characters. A length
// byte beyond the room is read as the room (a corrupt record cannot overrun).
inline std::string GetPString(const uint8_t* p, std::size_t room) {
  std::size_t n = p[0];
  if (n > room) n = room;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// Writes the length and characters; bytes behind them are left as they are.
inline void PutPString(uint8_t* p, std::size_t room, std::string_view s) {
  std::size_t n = s.size() < room ? s.size() : room;
  p[0] = static_cast<uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) p[1 + i] = static_cast<uint8_t>(s[i]);
}
