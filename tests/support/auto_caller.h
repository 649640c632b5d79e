// A scripted caller for whole visits of the real deedcr on a pty: it answers
// each prompt as it appears (throws the die, declines or buys, leaves the
// bank, runs from monsters) until the visit ends.
#pragma once

#include <string>
#include <vector>

#include "tests/support/pty_process.h"
#include "tests/support/rlogin_caller.h"

struct AutoCallerOptions {
  bool buy = false;        // answer Y to "Are you interested" and to the purchase offer
  bool readRules = false;  // answer Y at the rules prompt
  int timeoutMs = 60000;   // for the whole visit
};

struct AutoCallerResult {
  int exitCode = -1;
  std::vector<std::string> prompts;  // each prompt answered, in order
  bool timedOut = false;
};

AutoCallerResult PlayWholeVisit(PtyProcess& p, const AutoCallerOptions& options = {});
// The same over rlogin, the handshake taken: the visit ends when the server
// closes the line (exit code 0).
AutoCallerResult PlayWholeVisit(RloginCaller& line, const AutoCallerOptions& options = {});
// Answers prompts until `prompt` is the one being waited at (true), leaving
// it unanswered; false when the visit ends or the time runs out first.
bool PlayUntil(PtyProcess& p, const std::string& prompt, const AutoCallerOptions& options = {});
