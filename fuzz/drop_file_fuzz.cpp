// LORD's drop file INFO.<node> as any bytes: read and parsed by the door's
// own reader, then written back and read again, which must give the same
// values (LORD reads the file the module leaves).
#include <cstdint>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "fuzz/fuzz_support.h"
#include "platform/dosfile.h"

namespace {
bool Same(const DropInfo& a, const DropInfo& b) {
  return a.recordNumber == b.recordNumber && a.graphicsMode == b.graphicsMode && a.ripEnabled == b.ripEnabled &&
         a.hasFairy == b.hasFairy && a.minutesLeft == b.minutesLeft && a.alias == b.alias &&
         a.firstName == b.firstName && a.lastName == b.lastName && a.commPort == b.commPort &&
         a.callerBaud == b.callerBaud && a.portBaud == b.portBaud && a.fossilDriver == b.fossilDriver &&
         a.hostFlagLine == b.hostFlagLine && a.cleanMode == b.cleanMode;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  UseInProcessPlatform();
  ScratchDir();
  WriteBytes("INFO.1", data, size);
  doorPaths.dropFile = "INFO.1";
  dropInfo = DropInfo{};
  ReadDropFile();
  const DropInfo first = dropInfo;
  for (const std::string* s : {&first.alias, &first.firstName, &first.lastName, &first.hostFlagLine})
    if (s->size() > 255) Finding("a drop-file text is longer than 255");
  std::string written = FormatDropFile(first);
  std::size_t lines = 0;
  for (std::size_t at = written.find("\r\n"); at != std::string::npos; at = written.find("\r\n", at + 2)) ++lines;
  if (lines != 14) Finding("the drop file written back has " + std::to_string(lines) + " line ends");
  WriteBytes("INFO.1", written);
  dropInfo = DropInfo{};
  ReadDropFile();
  if (!Same(first, dropInfo)) Finding("the drop file written back reads as other values");
  return 0;
}
