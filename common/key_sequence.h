// The byte sequences a terminal sends for one key that has no character of
// its own (an arrow, Home, a function key).
#pragma once

#include <cstddef>
#include <cstdint>

// The length of the key sequence that starts at p[0] (ESC) and lies whole
// in p[0..n): ESC [ parameters final (arrows, Home, F5 and up, with xterm's
// modifiers), ESC [ [ A to E (the Linux console's F1 to F5) and ESC O x
// (F1 to F4, application-mode arrows). 0 when the bytes are none, or not
// complete: the ESC is then a key of its own.
std::size_t KeySequenceLength(const uint8_t* p, std::size_t n);
