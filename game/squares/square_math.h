// Sums of the game's integers as their 16- and 32-bit fields wrap, worked
// out wide so that an overflow is never undefined.
#pragma once

#include <cstdint>

inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int16_t Wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline int32_t Add32(int32_t a, int64_t b) { return Wrap32(static_cast<int64_t>(a) + b); }
inline int16_t Add16(int16_t a, int64_t b) { return Wrap16(static_cast<int64_t>(a) + b); }
