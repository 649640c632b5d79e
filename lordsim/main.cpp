// lordsim: a LORD stand-in for running the game module on Linux.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/version.h"
#include "lordsim/lordsim.h"

namespace {
// Turns the command line into a call of the function that does the work and hands that function's
// result back as the exit code. main looks through the whole line for help and version first, then
// makes sure a directory follows the command, then picks the command by name. play and serve have
// parsers here that fill an options struct over its defaults, while door gets the raw arguments. A
// mistake in the arguments goes through ArgumentError and ends with 2 before the command has
// begun. The parsers look at the directory last, so a mistyped option is reported even when the
// directory is missing too.
constexpr const char* kUsage =
    "usage:\n"
    "  lordsim init DIR [--force]\n"
    "      make a LORD directory: six players, monsters, an empty 3RDPARTY.DAT\n"
    "      and the module's shipped files\n"
    "  lordsim play DIR [--player N] [--node N] [--minutes M] [--ascii] [--remote]\n"
    "               [--deedcr PATH]\n"
    "      write INFO.<node> for player N (record number, from 0), run deedcr\n"
    "      in DIR and report what the visit changed; --remote runs it on a\n"
    "      pseudo-terminal as a caller on COM1 would see it\n"
    "  lordsim door DIR --dropfile PATH [--node N] [--connect HOST:PORT] [--telnet]\n"
    "               [--log FILE] [--deedcr PATH]\n"
    "      for a BBS without LORD: find (or add) the BBS user's player from the\n"
    "      BBS's DOOR32.SYS or DOOR.SYS, write INFO.<node> and run deedcr with\n"
    "      the caller's line as the BBS handed it over (a socket as a plain\n"
    "      line; --telnet when it is the caller's raw telnet connection); run\n"
    "      from a shell it sends raw CP437: try a visit by hand with\n"
    "      lordsim play DIR --remote\n"
    "  lordsim mail DIR N\n"
    "      show player N's MAIL<N>.DAT\n"
    "  lordsim next DIR\n"
    "      print the first player who has not visited the module today\n"
    "      (exit code 1 when all have)\n"
    "  lordsim fscheck DIR_A DIR_B\n"
    "      the same LORD directory reached by two paths (two mounts of one\n"
    "      share): check that locks, sizes, renames and appends made through\n"
    "      one are seen through the other, as nodes on two machines need; run\n"
    "      it while no node plays (exit code 1 names what failed)\n"
    "  lordsim serve DIR [--port P] [--nodes N] [--bind ADDR] [--minutes M]\n"
    "                [--charset auto|cp437|utf8] [--deedcr PATH] [--web-port P]\n"
    "                [--rlogin-port P --bbs-list FILE]\n"
    "      let telnet callers play, one node each (default 127.0.0.1 port 2323,\n"
    "      4 nodes; port 0 takes any free port); SIGINT, SIGTERM or its\n"
    "      terminal closing stops it;\n"
    "      auto: raw CP437 to ANSI-BBS terminals, UTF-8 to all others;\n"
    "      --rlogin-port: users of the BBSes in FILE (TAG PASSWORD ADDRESS,...\n"
    "      lines) come over rlogin, each a player of their own;\n"
    "      --web-port: a terminal page on http://ADDR:P/ for browsers, on the\n"
    "      same nodes\n"
    "  lordsim --help | --version\n";

// Help that was asked for is a success and goes to stdout; after a mistake only a hint goes to
// stderr.
int Help() {
  std::fputs(kUsage, stdout);
  return 0;
}

int Version() {
  std::printf("lordsim (Deedcroft) %s\n", kPackageVersion);
  return 0;
}

// What was wrong, and where to read more; exit code 2.
int ArgumentError(const std::string& what) {
  std::fprintf(stderr, "lordsim: %s\nTry 'lordsim --help' for more information.\n", what.c_str());
  return 2;
}

// Joins the parts into one sentence, such as "--port wants a port from 0 to 65535, not '70000'".
// Callers return the result at once, so the first bad value ends the parsing.
int BadValue(const std::string& option, const char* value, const char* wanted) {
  return ArgumentError(option + " wants " + wanted + ", not '" + value + "'");
}

int MissingValue(const std::string& option) { return ArgumentError(option + " needs a value"); }

int UnknownOption(const std::string& command, const std::string& option) {
  return ArgumentError("unknown option '" + option + "' for " + command);
}

// The commands that read a LORD directory say so when there is none.
bool IsLordDirectory(const std::string& dir) {
  // With the error code argument the check does not throw; a path that cannot be examined gets the
  // same message as one that is not a directory.
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  std::fprintf(stderr, "lordsim: %s: no such directory (lordsim init %s makes one)\n", dir.c_str(), dir.c_str());
  return false;
}

// Takes a decimal int that fills the whole text: "12x", "+5" and "" fail, and so does a number too
// big for an int. "-5" passes, so the callers check the range themselves. After a failure `value`
// may already hold the leading digits (12 for "12x") and must not be used.
bool ParseNumber(const char* text, int& value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end && ptr != text;
}

// Needs argc of at least 3, which main has checked. An option given twice keeps its last value.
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
    } else if (a == "--player" || a == "--node" || a == "--minutes" || a == "--deedcr") {
      if (!hasValue) return MissingValue(a);
      // Steps over the value so that the loop does not read it as an option. Whatever follows is
      // the value: in "--player --remote" the second word is refused as a record number.
      const char* value = argv[++i];
      if (a == "--player") {
        if (!ParseNumber(value, o.player) || o.player < 0) return BadValue(a, value, "a record number from 0");
      } else if (a == "--node") {
        // The number serves only for the range check. The text goes on as typed, because it is
        // both the module's argument and the drop file's extension: "07" gives INFO.07, not
        // INFO.7.
        int node = 0;
        o.node = value;
        if (!ParseNumber(value, node) || node < 0 || node > 255) return BadValue(a, value, "a node from 0 to 255");
      } else if (a == "--minutes") {
        // Zero and negative minutes pass here, unlike in serve, and reach the drop file as given.
        if (!ParseNumber(value, o.minutes)) return BadValue(a, value, "a number of minutes");
      } else {
        o.deedcr = value;
      }
    } else {
      return UnknownOption("play", a);
    }
  }
  if (!IsLordDirectory(o.dir)) return 1;
  return PlayVisit(o);
}

int ServeCommand(int argc, char** argv) {
  ServeOptions o;
  o.dir = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    // Each option of serve takes a value, so the name is checked before the value is looked for. A
    // mistyped last word is then reported as unknown, not as lacking a value.
    bool known = a == "--port" || a == "--nodes" || a == "--minutes" || a == "--bind" || a == "--deedcr" ||
                 a == "--charset" || a == "--rlogin-port" || a == "--bbs-list" || a == "--web-port";
    if (!known) return UnknownOption("serve", a);
    if (i + 1 >= argc) return MissingValue(a);
    const char* value = argv[++i];
    if (a == "--port") {
      if (!ParseNumber(value, o.port) || o.port < 0 || o.port > 65535) return BadValue(a, value, "a port from 0 to 65535");
    } else if (a == "--web-port") {
      // The default of -1 means no web page and cannot be typed, so a value from 0 up shows that
      // the option was given. The rlogin port works the same way.
      if (!ParseNumber(value, o.webPort) || o.webPort < 0 || o.webPort > 65535)
        return BadValue(a, value, "a port from 0 to 65535");
    } else if (a == "--nodes") {
      if (!ParseNumber(value, o.nodes) || o.nodes < 1 || o.nodes > 255) return BadValue(a, value, "1 to 255 nodes");
    } else if (a == "--minutes") {
      if (!ParseNumber(value, o.minutes) || o.minutes < 1) return BadValue(a, value, "a number of minutes from 1");
    } else if (a == "--bind") {
      o.bind = value;
    } else if (a == "--charset") {
      if (!ParseCharset(value, o.charset)) return BadValue(a, value, "auto, cp437 or utf8");
    } else if (a == "--rlogin-port") {
      if (!ParseNumber(value, o.rloginPort) || o.rloginPort < 0 || o.rloginPort > 65535)
        return BadValue(a, value, "a port from 0 to 65535");
    } else if (a == "--bbs-list") {
      o.bbsList = value;
    } else {
      // Only --deedcr can get here, since `known` has turned away other names. A new option needs
      // a place in that list and a branch of its own above this one.
      o.deedcr = value;
    }
  }
  // The two rlogin options come together or not at all. Port 0 counts as given (any free port),
  // while an empty --bbs-list value counts as not given. This can be judged only after the loop,
  // as they may come in either order.
  if (o.rloginPort >= 0 && o.bbsList.empty()) return ArgumentError("--rlogin-port needs --bbs-list FILE (the BBSes it lets in)");
  if (o.rloginPort < 0 && !o.bbsList.empty()) return ArgumentError("--bbs-list is for rlogin: give --rlogin-port P too");
  if (!IsLordDirectory(o.dir)) return 1;
  return Serve(o);
}
}  // namespace

int main(int argc, char** argv) {
  // Help and version win wherever they stand, even without a directory, as in "lordsim play
  // --help", or in the place of an option's value. The first of them on the line decides.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Help();
    if (std::strcmp(argv[i], "--version") == 0) return Version();
  }
  if (argc < 2) return ArgumentError("no command given (init, play, door, mail, next, serve or fscheck)");
  const std::string command = argv[1];
  if (argc < 3) {
    if (command == "fscheck") return ArgumentError("fscheck needs two paths to the LORD directory");
    // A known command without its directory gets a message of its own; other words are unknown
    // commands. A new command must be named here as well as in the dispatch below.
    for (const char* c : {"init", "play", "door", "mail", "next", "serve"})
      if (command == c) return ArgumentError(command + " needs a LORD directory");
    return ArgumentError("unknown command '" + command + "'");
  }
  if (command == "init") {
    // init is not put through IsLordDirectory, because it is the command that makes the directory.
    // With one extra word only --force is accepted; with more, the word after it is the one
    // reported.
    if (argc == 3) return InitLordDirectory(argv[2], false);
    if (argc == 4 && std::strcmp(argv[3], "--force") == 0) return InitLordDirectory(argv[2], true);
    if (argc > 4) return ArgumentError(std::string("unexpected argument '") + argv[4] + "' for init");
    return UnknownOption("init", argv[3]);
  }
  if (command == "play") return Play(argc, argv);
  if (command == "mail") {
    int player = 0;
    if (argc < 4) return ArgumentError("mail needs a player number after the directory");
    if (argc > 4) return ArgumentError(std::string("unexpected argument '") + argv[4] + "' for mail");
    if (!ParseNumber(argv[3], player) || player < 0) return BadValue("mail", argv[3], "a player number from 0");
    if (!IsLordDirectory(argv[2])) return 1;
    return ShowMail(argv[2], player);
  }
  if (command == "next") {
    if (argc > 3) return ArgumentError(std::string("unexpected argument '") + argv[3] + "' for next");
    if (!IsLordDirectory(argv[2])) return 1;
    return NextPlayer(argv[2]);
  }
  if (command == "serve") return ServeCommand(argc, argv);
  if (command == "fscheck") {
    // One path is enough to pass the check for a directory above, so the second is asked for here.
    if (argc < 4) return ArgumentError("fscheck needs two paths to the LORD directory");
    if (argc > 4) return ArgumentError(std::string("unexpected argument '") + argv[4] + "' for fscheck");
    return FileSystemCheck(argv[2], argv[3]);
  }
  if (command == "door") return DoorCommand(argc, argv);
  return ArgumentError("unknown command '" + command + "'");
}
