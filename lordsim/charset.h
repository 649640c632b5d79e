// The character set a telnet caller is spoken to in. The module writes CP437;
// an ANSI-BBS terminal takes it as it is, every other terminal of today wants
// UTF-8, and the front converts, as a BBS does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class Charset { Auto, Cp437, Utf8 };

// "cp437", "utf8" (or "utf-8") or "auto".
bool ParseCharset(std::string_view text, Charset& charset);
const char* CharsetName(Charset charset);

// Whether a telnet terminal type names an ANSI-BBS terminal (ansi, ansi-bbs,
// pcansi, syncterm, cterm, netrunner; any case).
bool IsAnsiBbsTerminal(std::string_view type);
// Whether it names a terminal known to want UTF-8 (xterm*, screen*, tmux*,
// linux, vt*, rxvt*, putty and the like).
bool IsUtf8Terminal(std::string_view type);

// The terminal types one client offers, asked for one at a time
// (TERMINAL-TYPE SEND, answered by IS).
struct TerminalTypes {
  std::vector<std::string> offered;
  // Takes the client's next answer; true when another one is worth asking
  // for: no type known so far, and the list has not come round again.
  bool Take(std::string_view type);
  // The first known type decides: CP437 for an ANSI-BBS terminal, UTF-8 for
  // any other; UTF-8 when none is known or none was offered.
  Charset Choice() const;
  std::string Listed() const;  // "xterm-256color, xterm" for the log
};

// Spots a client's IAC WONT for one option in its raw bytes, across reads.
// libtelnet reports no event when a client refuses an option the server has
// just asked for, and the welcome must not wait on a client that said no.
struct RefusalWatch {
  unsigned char option = 0;
  int state = 0;  // 0 data, 1 after IAC, 2 after IAC WONT, 3 inside SB, 4 IAC inside SB,
                  // 5 after IAC WILL, DO or DONT
  bool Refused(std::string_view raw);  // true when these bytes hold the refusal
};

// Keys from a UTF-8 terminal as the CP437 bytes the module reads: each
// character as its CP437 byte ('?' when the code page has none), a sequence
// split between reads completed by the next. Bytes that are not UTF-8 pass
// as they are.
struct Utf8KeysToCp437 {
  std::string pending;  // the start of a character
  std::string Convert(std::string_view keys);
};
