#include "tests/support/auto_caller.h"

#include <time.h>

namespace {
long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

struct Prompt {
  const char* text;  // as it stands, contiguous, in the caller's stream
  const char* key;
  const char* keyWhenBuying;
};

// Texts that end with a wait for a key. Later matches in the stream win.
constexpr Prompt kPrompts[] = {
    {"< Tap a Key >", " ", " "},
    {"SEE THE RULES", "n", "n"},
    {"Throw the Dice", "t", "t"},
    {"for card", "\r", "\r"},
    {"Are you interested", "n", "y"},
    {"buy this property", "n", "y"},
    {"What would you like to do", "x", "x"},
    {"Do you wish to purchase", "n", "n"},
    {"CHOICE", "r", "r"},
    {"you [", "a", "a"},
    {"Try again later...", " ", " "},
    {"be escorted to jail", " ", " "},
    {"Press", " ", " "},
    {"PRESS", " ", " "},
    {"< Press a key>", " ", " "},
    {"< Continue >", "\r", "\r"},
    {"<More>", " ", " "},
    {"How much do you want", "0\r", "0\r"},
};
}  // namespace

namespace {
// Plays until the visit ends, or until `stopAt` is the prompt waited at; on
// a pty or on an rlogin line alike.
template <class Line>
AutoCallerResult Play(Line& p, const AutoCallerOptions& o, const char* stopAt, bool& stopped) {
  AutoCallerResult r;
  stopped = false;
  std::size_t seen = 0;
  long end = NowMs() + o.timeoutMs;
  while (NowMs() < end) {
    p.Drain(30);
    const std::string& out = p.output();
    // The latest prompt in the new output is the one being waited at.
    std::size_t best = std::string::npos;
    const Prompt* which = nullptr;
    for (const auto& pr : kPrompts) {
      std::size_t at = out.rfind(pr.text);
      if (at != std::string::npos && at >= seen && (best == std::string::npos || at > best)) {
        best = at;
        which = &pr;
      }
    }
    if (which && stopAt && std::string(which->text) == stopAt) {
      stopped = true;
      return r;
    }
    if (which) {
      std::string key = o.buy ? which->keyWhenBuying : which->key;
      if (std::string(which->text) == "SEE THE RULES" && o.readRules) key = "y";
      r.prompts.push_back(which->text);
      seen = out.size();
      p.Send(key);
      continue;
    }
    int code = p.Wait(0);
    if (code != -1) {
      r.exitCode = code;
      return r;
    }
  }
  r.timedOut = true;
  return r;
}
}  // namespace

AutoCallerResult PlayWholeVisit(PtyProcess& p, const AutoCallerOptions& o) {
  bool stopped;
  return Play(p, o, nullptr, stopped);
}

bool PlayUntil(PtyProcess& p, const std::string& prompt, const AutoCallerOptions& o) {
  bool stopped;
  Play(p, o, prompt.c_str(), stopped);
  return stopped;
}

AutoCallerResult PlayWholeVisit(RloginCaller& line, const AutoCallerOptions& o) {
  bool stopped;
  return Play(line, o, nullptr, stopped);
}
