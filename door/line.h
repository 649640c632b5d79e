// The caller's line as the door layer sees it: a receive buffer of 2048 and
// a transmit buffer of 2078 bytes held in the process, over the platform's
// non-blocking line.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kReceiveBufferSize = 2048;
inline constexpr std::size_t kTransmitBufferSize = 2078;

struct LineBuffers {
  uint8_t rx[kReceiveBufferSize];
  std::size_t rxHead = 0, rxTail = 0;
  uint8_t tx[kTransmitBufferSize];
  std::size_t txLength = 0;
  bool lastWasCr = false;  // telnet sends CR LF or CR NUL for Enter
  bool hungUp = false;     // a read or write saw the other side go
  uint64_t writeCalls = 0;  // writes that reached the line (for the benchmark)
  uint64_t bytesWritten = 0;
};

extern LineBuffers line;

// Room for one more byte in the transmit buffer (tries to drain it first).
bool LineHasRoom();
// Queues one byte; false when the driver reported an error.
bool LineQueue(uint8_t ch);
// Writes as much of the queue as the line takes now; false on a send error.
bool LineDrain();
// Next byte from the caller, -1 when none waits. A LF or NUL right after a
// CR is dropped. *receiveError is set when the line reported one.
int LineGetByte(bool* receiveError);
void LinePurgeReceive();
// Carrier as the driver knows it (hang-up seen, modem line, SIGHUP).
bool LineCarrierPresent();
