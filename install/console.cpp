#include "install/console.h"

#include <cstdio>
#include <cstdlib>

#include "common/colour_codes.h"
#include "common/cp437.h"
#include "common/key_sequence.h"

namespace {
constexpr std::size_t kMaxLine = 255;

bool keyboardEnded = false;

// The terminal shows UTF-8, the texts are CP437; colours go out as SGR
// whether or not stdout is a terminal, so a captured run reads the same.
void Emit(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void EmitColour(int colour) {
  int code = AnsiForeground(colour);
  std::string sgr = code > 100 ? "\x1b[1;" + std::to_string(code - 100) + "m"
                               : "\x1b[22;" + std::to_string(code) + "m";
  Emit(sgr);
}
}  // namespace

void WriteColoured(std::string_view text) {
  std::string plain;
  auto flush = [&] {
    Emit(Cp437ToUtf8(plain));
    plain.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`' && i + 1 < text.size()) {
      int colour = ColourForCode(text[i + 1]);
      if (colour >= 0) {
        flush();
        EmitColour(colour);
        ++i;
        continue;
      }
    }
    plain += text[i];
  }
  flush();
}

void WriteColouredLine(std::string_view text) {
  WriteColoured(text);
  Emit("\n");
}

void ClearLocalScreen() { Emit("\x1b[2J\x1b[H"); }

std::string ReadConsoleLine() {
  std::fflush(stdout);
  std::string line;
  if (keyboardEnded) return line;
  for (;;) {
    int c = std::getchar();
    if (c == EOF) {
      keyboardEnded = true;
      break;
    }
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The terminal's line editing knows no arrows: an arrow or function key
  // pressed while typing comes in as a sequence, which is no part of what
  // the sysop meant to type.
  std::string typed;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t len = KeySequenceLength(reinterpret_cast<const uint8_t*>(line.data()) + i, line.size() - i);
    if (len == 0) typed += line[i++];
    i += len;
  }
  line = typed;
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  return line;
}

void StopInstaller(int code) {
  Emit("\x1b[0m");
  std::fflush(stdout);
  std::exit(code);
}

void InstallerRunError(int dosError, const std::string& location) {
  Emit("\x1b[0m");
  std::fflush(stdout);
  std::fprintf(stderr, "Runtime error %d at %s.\n", dosError, location.c_str());
  std::exit(dosError);
}
