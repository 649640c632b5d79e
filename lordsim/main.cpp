// lordsim: a LORD stand-in for running the game module on Linux.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "lordsim/lordsim.h"

namespace {
int Usage() {
  std::fputs(
      "usage:\n"
      "  lordsim init DIR [--force]\n"
      "      make a LORD directory: six players, monsters, an empty 3RDPARTY.DAT\n"
      "      and the module's shipped files\n"
      "  lordsim play DIR [--player N] [--node N] [--minutes M] [--ascii] [--remote]\n"
      "               [--deedcr PATH]\n"
      "      write INFO.<node> for player N (record number, from 0), run deedcr\n"
      "      in DIR and report what the visit changed; --remote runs it on a\n"
      "      pseudo-terminal as a caller on COM1 would see it\n"
      "  lordsim door DIR --dropfile PATH [--node N] [--connect HOST:PORT] [--log FILE]\n"
      "               [--deedcr PATH]\n"
      "      for a BBS without LORD: find (or add) the BBS user's player from the\n"
      "      BBS's DOOR32.SYS or DOOR.SYS, write INFO.<node> and run deedcr with\n"
      "      the caller's line as the BBS handed it over\n"
      "  lordsim mail DIR N\n"
      "      show player N's MAIL<N>.DAT\n"
      "  lordsim next DIR\n"
      "      print the first player who has not visited the module today\n"
      "      (exit code 1 when all have)\n"
      "  lordsim serve DIR [--port P] [--nodes N] [--bind ADDR] [--minutes M]\n"
      "                [--charset auto|cp437|utf8] [--deedcr PATH]\n"
      "      let telnet callers play, one node each (default 127.0.0.1 port 2323,\n"
      "      4 nodes; port 0 takes any free port); SIGINT or SIGTERM stops it;\n"
      "      auto: raw CP437 to ANSI-BBS terminals, UTF-8 to all others\n",
      stderr);
  return 2;
}

bool ParseNumber(const char* text, int& value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && ptr != text;
}

int Play(int argc, char** argv) {
  PlayOptions o;
  o.dir = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--ascii") {
      o.ascii = true;
    } else if (a == "--remote") {
      o.remote = true;
    } else if (a == "--player" && hasValue) {
      if (!ParseNumber(argv[++i], o.player) || o.player < 0) return Usage();
    } else if (a == "--node" && hasValue) {
      int node = 0;
      o.node = argv[++i];
      if (!ParseNumber(o.node.c_str(), node) || node < 0 || node > 255) return Usage();
    } else if (a == "--minutes" && hasValue) {
      if (!ParseNumber(argv[++i], o.minutes)) return Usage();
    } else if (a == "--deedcr" && hasValue) {
      o.deedcr = argv[++i];
    } else {
      return Usage();
    }
  }
  return PlayVisit(o);
}

int ServeCommand(int argc, char** argv) {
  ServeOptions o;
  o.dir = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (a == "--port") {
      if (!ParseNumber(value, o.port) || o.port < 0 || o.port > 65535) return Usage();
    } else if (a == "--nodes") {
      if (!ParseNumber(value, o.nodes) || o.nodes < 1 || o.nodes > 255) return Usage();
    } else if (a == "--minutes") {
      if (!ParseNumber(value, o.minutes) || o.minutes < 1) return Usage();
    } else if (a == "--bind") {
      o.bind = value;
    } else if (a == "--deedcr") {
      o.deedcr = value;
    } else if (a == "--charset") {
      if (!ParseCharset(value, o.charset)) return Usage();
    } else {
      return Usage();
    }
  }
  return Serve(o);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1];
  if (command == "init") {
    if (argc == 3) return InitLordDirectory(argv[2], false);
    if (argc == 4 && std::strcmp(argv[3], "--force") == 0) return InitLordDirectory(argv[2], true);
    return Usage();
  }
  if (command == "play") return Play(argc, argv);
  if (command == "mail") {
    int player = 0;
    if (argc != 4 || !ParseNumber(argv[3], player) || player < 0) return Usage();
    return ShowMail(argv[2], player);
  }
  if (command == "next" && argc == 3) return NextPlayer(argv[2]);
  if (command == "serve") return ServeCommand(argc, argv);
  if (command == "door") return DoorCommand(argc, argv);
  return Usage();
}
