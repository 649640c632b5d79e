// `lordsim door`: LORD's part for a BBS that has no LORD. The BBS's drop
// file names the user; the user's LORD player is found in PLAYER.DAT (or
// made), INFO.<node> is written as LORD writes it, and this process becomes
// deedcr with the caller's line as the BBS handed it over. Becoming deedcr
// (rather than waiting for it) keeps the BBS's hang-up signals and its wait
// for the door's end on the module itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/le.h"
#include "door/host_player.h"
#include "lordsim/bbs_dropfile.h"
#include "lordsim/lordsim.h"
#include "platform/dosfile.h"
#include "platform/linux_syslog.h"

namespace {
constexpr const char* kIdent = "lordsim";
constexpr int kConnectTimeoutMs = 10000;

struct Run {
  DoorOptions options;
  std::string logPath;  // absolute
  int node = -1;
};
Run run;

// What only the sysop should read: the system log and the log file.
void Note(const std::string& text) {
  SystemLogLine(kIdent, run.node, text);
  SysopLogLine(run.logPath, kIdent, run.node, text);
}

// A reason not to start: standard error as well, for a sysop trying the
// command by hand (on a BBS it may be the caller who reads it).
int Fail(const std::string& text) {
  std::fprintf(stderr, "lordsim door: %s\n", text.c_str());
  Note(text);
  return 1;
}

enum class LineWay { Local, Stdio, Descriptor };
struct CallerLine {
  LineWay way = LineWay::Local;
  int fd = -1;
  // The caller's own telnet connection, commands and all. Synchronet, for
  // one, writes comm type 2 for a socket on which it has taken the telnet
  // commands out already and escapes the door's bytes itself: decoding them
  // again would double a 255 twice and let a typed 255 swallow the next key.
  // So a socket is a plain line unless the sysop says otherwise (--telnet).
  bool telnet = false;
};

// A descriptor that can carry a caller: a socket, a terminal or a pipe.
bool CarriesACaller(int fd) {
  struct stat st;
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0 || ::fstat(fd, &st) != 0) return false;
  return S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd));
}

bool StdioCarriesACaller() { return CarriesACaller(STDIN_FILENO) && CarriesACaller(STDOUT_FILENO); }

// "HOST:PORT" or "[V6ADDR]:PORT".
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return !host.empty() && port.size() <= 5 && std::stol(port) <= 65535;
}

// Connects to where the BBS listens for the door; the socket is left open
// across exec for deedcr.
int ConnectBack(const std::string& where, std::string& error) {
  std::string host, port;
  if (!SplitHostPort(where, host, port)) {
    error = "--connect " + where + ": not HOST:PORT";
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found)) {
    error = "--connect " + where + ": " + ::gai_strerror(e);
    return -1;
  }
  int fd = -1;
  error = "--connect " + where + ": no address";
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int soError = 0;
      socklen_t len = sizeof soError;
      if (::poll(&p, 1, kConnectTimeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0) {
        r = soError == 0 ? 0 : -1;
        errno = soError;
      } else {
        errno = ETIMEDOUT;
      }
    }
    if (r != 0) {
      error = "--connect " + where + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool ChooseLine(const BbsDrop& drop, CallerLine& line, std::string& error) {
  if (!run.options.connect.empty()) {
    line.way = LineWay::Descriptor;
    line.fd = ConnectBack(run.options.connect, error);
    return line.fd >= 0;
  }
  if (drop.local) {
    line.way = LineWay::Local;
    return true;
  }
  if (drop.kind == BbsDropKind::Door32 && drop.handle > 0 && CarriesACaller(drop.handle)) {
    line.way = LineWay::Descriptor;
    line.fd = drop.handle;
    return true;
  }
  if (StdioCarriesACaller()) {
    // Some BBSes name a handle that only they hold (or -1) and hand the
    // door the caller on standard input and output.
    if (drop.kind == BbsDropKind::Door32 && drop.handle > 0)
      Note("DOOR32.SYS names handle " + std::to_string(drop.handle) +
           ", which this process did not inherit; the caller is on standard input and output");
    line.way = LineWay::Stdio;
    return true;
  }
  error = drop.kind == BbsDropKind::Door32 && drop.handle > 0
              ? "DOOR32.SYS names the caller's handle " + std::to_string(drop.handle) +
                    ", which this process did not inherit, and standard input and output are no line either "
                    "(a BBS that listens for the door needs --connect HOST:PORT)"
              : "the caller is not on standard input and output (no terminal, socket or pipe there)";
  return false;
}

// The name PLAYER.DAT keeps for the user: the real name, else the alias. The
// module knows a player by this name alone (the daily record, the owners of
// properties, rent letters), and nothing else in the record could keep two
// users apart whose names it cannot hold whole, so such a name is refused.
bool StoredName(const BbsDrop& drop, std::string& name, std::string& error) {
  const std::string& given = drop.realName.empty() ? drop.alias : drop.realName;
  std::string why;
  if (IsDoorServerName(given))
    why = "is written as lordsim serve keeps the users of other BBSes ([TAG]name), and could be another board's user";
  else if (PlayerDatName(given, name, why))
    return true;
  error = "the user's " + std::string(drop.realName.empty() ? "alias" : "real name") + " \"" + Shown(given) + "\" " +
          why + "; no LORD player is found or added for this user";
  return false;
}

std::vector<std::string> InfoLines(const BbsDrop& drop, const CallerLine& line, uint32_t record, const uint8_t* rec) {
  return DropLines(DropValues{record, drop.ansi, drop.minutesLeft, line.way != LineWay::Local, drop.baud, drop.portBaud},
                   rec);
}

bool ValidNodeText(const std::string& text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::stoi(text) <= 255;
}
}  // namespace

int RunDoor(const DoorOptions& options) {
  run.options = options;
  if (!options.log.empty()) run.logPath = AbsoluteDirectory(options.log);
  if (!options.node.empty() && !ValidNodeText(options.node)) return Fail("--node " + options.node + ": not 0 to 255");
  if (!options.node.empty()) run.node = std::stoi(options.node);

  BbsDrop drop;
  std::string error;
  if (!ReadBbsDropFile(options.dropFile, drop, error)) return Fail(error);
  std::string nodeText = options.node.empty() ? std::to_string(drop.node) : options.node;
  run.node = std::stoi(nodeText);

  std::string absDir = AbsoluteDirectory(options.dir);
  struct stat st;
  if (::stat(absDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(options.dir + ": no such directory");
  for (const char* needed : {"LENEMY.DAT", "PROPERTY.DAT", "COMMCHEST.DAT"}) {
    if (!FileExists(absDir + "/" + needed))
      return Fail(absDir + " has no " + needed + "; make the LORD directory with: lordsim init " + absDir);
  }
  PlayOptions program;
  program.deedcr = options.deedcr;
  std::string deedcr = DeedcrProgram(program);
  if (::access(deedcr.c_str(), X_OK) != 0) return Fail(deedcr + " is not an executable program");

  std::string name;
  if (!StoredName(drop, name, error)) return Fail(error);

  CallerLine line;
  if (!ChooseLine(drop, line, error)) return Fail(error);
  if (options.telnet) {
    // Only a socket handed on as such can be a telnet connection.
    struct stat sock;
    line.telnet = line.way == LineWay::Descriptor && ::fstat(line.fd, &sock) == 0 && S_ISSOCK(sock.st_mode);
    if (!line.telnet && line.way != LineWay::Local)
      Note("--telnet: the caller is not on a socket that this door hands on; the line is passed as it is");
  }

  uint32_t record = 0;
  uint8_t rec[kHostRecordSize] = {};
  bool added = false;
  if (!FindOrAddPlayer(absDir, name, drop.alias.empty() ? drop.realName : drop.alias, record, rec, added, error))
    return Fail(error);
  if (added) Note("new player " + std::to_string(record) + " \"" + Shown(name) + "\" in " + HostPath(absDir + "/PLAYER.DAT"));

  if (int e = WriteDropFile(absDir, nodeText, InfoLines(drop, line, record, rec)))
    return Fail("cannot write " + HostPath(absDir + "/INFO." + nodeText) + " (DOS error " + std::to_string(e) + ")");

  if (line.way == LineWay::Stdio) ::setenv("DEEDCR_COM1", "stdio", 1);
  if (line.way == LineWay::Descriptor) {
    // The caller is on the socket; standard output leads nowhere anyone
    // reads (a pty the BBS leaves unread, say): no local console is drawn
    // there, and console lines go to the logs. Standard input stays: a BBS
    // that started the door on a pty takes the pty's last close for the
    // door's end and hangs it up. A socket on 0, 1 or 2 is moved out of the
    // way first.
    if (line.fd <= STDERR_FILENO) line.fd = ::fcntl(line.fd, F_DUPFD, STDERR_FILENO + 1);
    int null = ::open("/dev/null", O_RDWR);
    if (line.fd < 0 || null < 0) return Fail(std::string("cannot set the caller's line up: ") + std::strerror(errno));
    ::dup2(null, STDOUT_FILENO);
    if (::isatty(STDERR_FILENO)) ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
    ::fcntl(line.fd, F_SETFD, 0);  // deedcr inherits it
    ::setenv("DEEDCR_COM1", ((line.telnet ? "telnet:" : "fd:") + std::to_string(line.fd)).c_str(), 1);
  }
  if (run.logPath.empty()) ::unsetenv("DEEDCR_LOG");
  else ::setenv("DEEDCR_LOG", run.logPath.c_str(), 1);
  if (::chdir(absDir.c_str()) != 0) return Fail("cannot enter " + absDir + ": " + std::strerror(errno));
  std::fflush(nullptr);
  ExecModule(deedcr, nodeText, absDir);
  Fail("cannot run " + deedcr + ": " + std::strerror(errno));
  return 127;
}

int DoorCommand(int argc, char** argv) {
  DoorOptions o;
  o.dir = argc > 2 ? argv[2] : "";
  std::string bad;
  for (int i = 3; i < argc && bad.empty(); ++i) {
    std::string a = argv[i];
    if (a == "--telnet") {
      o.telnet = true;
      continue;
    }
    std::string* value = a == "--dropfile" ? &o.dropFile
                         : a == "--node"   ? &o.node
                         : a == "--connect" ? &o.connect
                         : a == "--log"    ? &o.log
                         : a == "--deedcr" ? &o.deedcr
                                           : nullptr;
    if (!value) bad = a + ": unknown option";
    else if (i + 1 >= argc) bad = a + " needs a value";
    else *value = argv[++i];
  }
  if (bad.empty() && o.dropFile.empty()) bad = "--dropfile PATH is required";
  if (!bad.empty()) {
    std::fprintf(stderr,
                 "lordsim door: %s\n"
                 "usage: lordsim door DIR --dropfile PATH [--node N] [--connect HOST:PORT] [--telnet] "
                 "[--log FILE] [--deedcr PATH]\n",
                 bad.c_str());
    return 2;
  }
  return RunDoor(o);
}
