// A caller's telnet connection handed over as it is (DOOR32.SYS comm type
// 2): the BBS has done the negotiation, but the client still sends commands
// (a window size at each resize, say), which are no keys, and a data byte
// 255 goes both ways doubled.
#include <unistd.h>

#include <cstring>

#include "platform/linux_line.h"

namespace {
constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
enum : uint8_t { kData, kCommand, kOption, kSub, kSubIac };
}  // namespace

std::size_t TelnetInput(LinuxLine& line, uint8_t* buf, std::size_t n) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t b = buf[i];
    switch (line.telnetState) {
      case kData:
        if (b == kIac) line.telnetState = kCommand;
        else buf[out++] = b;
        break;
      case kCommand:
        if (b == kIac) {
          buf[out++] = b;
          line.telnetState = kData;
        } else if (b == kSb) {
          line.telnetState = kSub;
        } else if (b >= kWill && b <= kDont) {
          line.telnetState = kOption;
        } else {
          line.telnetState = kData;  // NOP, GA, AYT, IP ...: two bytes
        }
        break;
      case kOption:
        line.telnetState = kData;
        break;
      case kSub:
        if (b == kIac) line.telnetState = kSubIac;
        break;
      case kSubIac:
        line.telnetState = b == kSe ? kData : kSub;
        break;
    }
  }
  return out;
}

long TelnetWrite(LinuxLine& line, const uint8_t* buf, std::size_t n) {
  static const uint8_t kOne = kIac;
  if (line.owesIac) {
    long r = LineWriteResult(line, ::write(line.writeFd, &kOne, 1));
    if (r <= 0) return r;
    line.owesIac = false;
  }
  // Up to and including the first 255; its second goes out right after.
  const void* iac = std::memchr(buf, kIac, n);
  std::size_t m = iac ? static_cast<std::size_t>(static_cast<const uint8_t*>(iac) - buf) + 1 : n;
  long r = LineWriteResult(line, ::write(line.writeFd, buf, m));
  if (iac && r == static_cast<long>(m)) {
    line.owesIac = true;
    if (LineWriteResult(line, ::write(line.writeFd, &kOne, 1)) == 1) line.owesIac = false;
  }
  return r;
}
