#include "door/line.h"

#include "common/key_sequence.h"
#include "platform/platform.h"

LineBuffers line;

bool LineDrain() {
  std::size_t done = 0;
  bool ok = true;
  while (done < line.txLength) {
    long n = platform->LineWrite(line.tx + done, line.txLength - done);
    if (n == kLineHangUp) {
      // Nobody is left to read it; the carrier test ends the visit.
      line.hungUp = true;
      done = line.txLength;
      break;
    }
    if (n == kLineError) {
      line.sendError = true;
      ok = false;
      break;
    }
    if (n == 0) break;
    ++line.writeCalls;
    line.bytesWritten += static_cast<uint64_t>(n);
    done += static_cast<std::size_t>(n);
  }
  if (done > 0) {
    for (std::size_t i = done; i < line.txLength; ++i) line.tx[i - done] = line.tx[i];
    line.txLength -= done;
  }
  return ok;
}

bool LineHasRoom() {
  if (line.hungUp || line.abandoned) return true;  // the byte goes nowhere
  if (line.txLength < kTransmitBufferSize) return true;
  LineDrain();
  return line.txLength < kTransmitBufferSize;
}

void LineQueue(uint8_t ch) {
  if (line.hungUp || line.abandoned || line.txLength >= kTransmitBufferSize) return;
  line.tx[line.txLength++] = ch;
}

namespace {
// The empty receive buffer filled with what the line has now; what the
// read returned. A hang-up is recorded.
long Refill() {
  line.rxHead = line.rxTail = 0;
  long n = platform->LineRead(line.rx, kReceiveBufferSize);
  if (n == kLineHangUp) line.hungUp = true;
  if (n > 0) line.rxTail = static_cast<std::size_t>(n);
  return n;
}
}  // namespace

int LineGetByte(bool* receiveError) {
  if (receiveError) *receiveError = false;
  for (;;) {
    if (line.rxHead == line.rxTail) {
      line.rxHead = line.rxTail = 0;
      if (line.hungUp) return -1;
      long n = Refill();
      if (n == kLineError && receiveError) *receiveError = true;
      if (n <= 0) return -1;
    }
    uint8_t ch = line.rx[line.rxHead++];
    bool afterCr = line.lastWasCr;
    line.lastWasCr = ch == '\r';
    if (afterCr && (ch == '\n' || ch == 0)) continue;
    if (ch == 27) {
      // A caller's arrow or function key is one key press, and one the game
      // has no use for: dropped whole, as the local keyboard drops its own,
      // rather than read as ESC and two or more letters.
      std::size_t len = KeySequenceLength(line.rx + line.rxHead - 1, line.rxTail - line.rxHead + 1);
      if (len > 0) {
        line.rxHead += len - 1;
        continue;
      }
    }
    // Today's terminals send DEL for the Backspace key; the game knows 8.
    if (ch == 127) return 8;
    return ch;
  }
}

bool LineHasBuffered() { return line.rxHead != line.rxTail; }

void LineReadAhead() {
  if (line.rxHead == line.rxTail && !line.hungUp) Refill();
}

void LinePurgeReceive() { line.rxHead = line.rxTail = 0; }

bool LineCarrierPresent() { return !line.hungUp && platform->LineCarrier(); }
