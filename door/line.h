// The caller's line as the door layer sees it: a receive buffer of 2048 and
// a transmit buffer of 8192 bytes held in the process, over the platform's
// non-blocking line. The transmit buffer holds a whole screen (the board is
// some 2,600 bytes), so that a frame built without waiting on the caller
// leaves in one write at the next flush point rather than in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kReceiveBufferSize = 2048;
inline constexpr std::size_t kTransmitBufferSize = 8192;

struct LineBuffers {
  uint8_t rx[kReceiveBufferSize];
  std::size_t rxHead = 0, rxTail = 0;
  uint8_t tx[kTransmitBufferSize];
  std::size_t txLength = 0;
  bool lastWasCr = false;   // telnet sends CR LF or CR NUL for Enter
  bool hungUp = false;      // a read or write saw the other side go
  bool sendError = false;   // the line reported a send error
  bool abandoned = false;   // on the way out: the caller is no longer waited for
  uint64_t writeCalls = 0;  // writes that reached the line (for the benchmark)
  uint64_t bytesWritten = 0;
};

extern LineBuffers line;

// Writes as much of the queue as the line takes now; a send error sets
// line.sendError (and returns false).
bool LineDrain();
// Room for one more byte in the transmit buffer (drains it first when full).
bool LineHasRoom();
// Queues one byte; the caller has made sure there is room. Bytes for a line
// that has hung up or been abandoned are dropped.
void LineQueue(uint8_t ch);
// Next byte from the caller, -1 when none waits. A LF or NUL right after a
// CR is dropped, so is a terminal's key sequence (arrow, function key) read
// whole, and DEL (a terminal's Backspace) is given as 8. *receiveError is set when the line reported one.
int LineGetByte(bool* receiveError);
// Bytes already read from the line and not yet taken.
bool LineHasBuffered();
// Reads what the caller has sent into an empty receive buffer without
// taking a key, for a wait that takes none: a TCP caller's close shows only
// as the end of the stream, which a wait for room never sees.
void LineReadAhead();
void LinePurgeReceive();
// Carrier as the driver knows it (hang-up seen, modem line, SIGHUP).
bool LineCarrierPresent();
