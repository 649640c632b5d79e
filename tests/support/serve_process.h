// The real `lordsim serve` on free ports of the loopback, with a LORD
// directory of its own made by `lordsim init`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

struct ServeProcess {
  LordDir dir;
  std::unique_ptr<PtyProcess> process;
  int port = 0;        // telnet
  int rloginPort = 0;  // when --rlogin-port is among the options
  int webPort = 0;     // when --web-port is

  // `options` follow the directory, --port 0 and --nodes on the command line.
  explicit ServeProcess(int nodes, const std::string& deedcr = "", const std::vector<std::string>& options = {});
  // Reads the log until the text shows.
  bool LogShows(const std::string& text, int timeoutMs = 20000) { return process->WaitFor(text, timeoutMs); }
};

// The port of "TRANSPORT on ADDRESS port N" in serve's start line, or 0.
int ServePort(const std::string& log, const std::string& transport);
// The realName of each DCR.DAT record, in file order.
std::vector<std::string> DailyNames(const LordDir& dir);
// Whether the bytes are well-formed UTF-8 (no overlong forms or surrogates).
bool IsUtf8(const std::string& s);
// How many times `what` is in `text`.
std::size_t Count(const std::string& text, const std::string& what);
// Bytes 0 to 255, once each.
std::string AllBytes();
