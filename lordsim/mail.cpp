// `lordsim mail`: a player's LORD mail file as the player would read it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/colour_codes.h"
#include "common/cp437.h"
#include "lordsim/files.h"
#include "lordsim/lordsim.h"

std::string RenderColourCodes(std::string_view text, bool toUtf8) {
  std::string out, plain;
  auto flush = [&] {
    out += toUtf8 ? Cp437ToUtf8(plain) : plain;
    plain.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    int colour = text[i] == '`' && i + 1 < text.size() ? ColourForCode(text[i + 1]) : -1;
    if (colour < 0) {
      plain += text[i];
      continue;
    }
    flush();
    int code = AnsiForeground(colour);
    out += code > 100 ? "\x1b[1;" + std::to_string(code - 100) + "m" : "\x1b[22;" + std::to_string(code) + "m";
    ++i;
  }
  flush();
  return out;
}

int ShowMail(const std::string& dir, int player) {
  std::string name = "MAIL" + std::to_string(player) + ".DAT";
  std::string bytes;
  if (ReadWholeFile(dir + "/" + name, bytes)) {
    auto eof = bytes.find('\x1a');
    if (eof != std::string::npos) bytes.resize(eof);
  } else if (errno != ENOENT) {
    std::fprintf(stderr, "lordsim: cannot read %s/%s: %s\n", dir.c_str(), name.c_str(), std::strerror(errno));
    return 1;
  }
  if (bytes.empty()) {
    std::printf("no mail for player %d\n", player);
    return 0;
  }
  std::printf("%s:\n", name.c_str());
  // Lines end in CR LF or in a CR alone (the two forms of the module's
  // letters); a lone LF is taken as a line end too.
  std::string line;
  auto show = [&] {
    std::printf("\x1b[22;37m%s\x1b[0m\n", RenderColourCodes(line).c_str());
    line.clear();
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      show();
    } else if (c == '\n') {
      show();
    } else {
      line += c;
    }
  }
  if (!line.empty()) show();
  return 0;
}
