// `lordsim serve`: a small multi-node front, the way callers meet the module
// on a BBS. Callers come by one of the transports (each in its own file,
// serve_*.cpp); each takes a free node of the one pool, gets a PLAYER.DAT
// player and plays deedcr on a pseudo-terminal as if on COM1 ("FOSSIL").
// One process, one poll loop (and a writer thread for each log stream, so
// that a log nobody reads stalls no node: serve_log.cpp).
#include "lordsim/serve.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/le.h"
#include "common/shown_text.h"
#include "door/host_player.h"
#include "lordsim/ascii.h"
#include "lordsim/files.h"
#include "lordsim/serve_log.h"

enum class NodeState { Free, Choosing, Playing, HangingUp };

struct Node {
  int number = 0;
  NodeState state = NodeState::Free;
  Caller* caller = nullptr;
  bool greeted = false;    // the caller has been welcomed and sees the prompt
  std::string earlyKeys;   // typed before that
  Utf8KeysToCp437 keysIn;  // a UTF-8 caller's keys
  std::string typed;       // the player prompt's line
  int player = -1;
  std::string toModule;    // keys waiting for the pty
  int pid = -1, master = -1, errPipe = -1;
  std::string errLine;
  ServeClock::time_point promptBy;
  ServeClock::time_point hungUpAt;
  bool termSent = false;
};

namespace {
using Clock = ServeClock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A module that does not leave after the hang-up is asked to, then made to.
constexpr auto kTermAfter = seconds(5);
constexpr auto kKillAfter = seconds(10);
constexpr auto kPromptIdle = seconds(300);   // a caller who never picks a player
constexpr auto kFlushLimit = seconds(5);     // last words to a caller who reads nothing
constexpr std::size_t kCallerBacklog = 65536;  // stop reading the module while this much waits
constexpr std::size_t kModuleBacklog = 4096;   // keys typed ahead beyond this are dropped
// A caller with this much unsent (one who types and never reads) is hung up:
// the module's side stops well below it, so only the prompt's answers to a
// flood of keys get there.
constexpr std::size_t kCallerLimit = 512 * 1024;
constexpr std::size_t kReadPerPass = 2048;  // from each caller, so every node gets its turn
constexpr std::size_t kNameRoom = 40;
// Out of descriptors, a listener rests this long before it accepts again.
constexpr auto kFullPause = milliseconds(500);

struct Listener {
  int fd = -1;
  const char* transport = "";
  void (*open)(Caller&) = nullptr;
  Clock::time_point restUntil;  // out of descriptors: not polled until then
  bool fullSaid = false;        // "out of descriptors" is logged once a spell
};

struct Player {
  std::string alias;  // with LORD's colour codes
  std::string name;
  int level = 0;
  bool playedToday = false;
  // A user of another BBS ("[TAG]name"): their BBS brings them by rlogin
  // with its password; no one else may pick them here.
  bool fromBbs = false;
};

struct Server {
  ServeOptions options;
  std::string absDir, deedcr;
  std::vector<Listener> listeners;
  std::vector<Node> nodes;
  std::vector<std::unique_ptr<Caller>> callers;
  // Kept open so that a caller can still be told "busy" when every other
  // descriptor is taken.
  int spare = -1;
  bool stopping = false;
  bool web = false;  // the web front runs
  std::string playersTrouble;  // why PLAYER.DAT could not be read, logged once a spell
};
Server server;

volatile sig_atomic_t stopSignal = 0;
void OnStopSignal(int sig) { stopSignal = sig; }
void OnChild(int) {}

// The server's log: what callers send (names, headers, terminal types)
// shows its control bytes as \xNN here, whichever transport brought it.
void Log(const std::string& text) { LogLine(LogStream::Out, Shown(text)); }

void Log(const Node& n, const std::string& text) { Log("node " + std::to_string(n.number) + ": " + text); }

std::string WithoutColourCodes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`' && i + 1 < text.size()) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The players, or none and false when PLAYER.DAT cannot be read (the reason
// logged, once until it can be read again). DCR.DAT, which may be large, is
// read only for the list (`withVisits`): picking a player needs no visits.
bool ReadPlayers(std::vector<Player>& players, bool withVisits) {
  players.clear();
  std::string bytes, daily;
  const std::string path = server.absDir + "/PLAYER.DAT";
  if (!ReadWholeFile(path, bytes)) {
    std::string why = ReadFailure(path, errno);
    if (why != server.playersTrouble) Log("PLAYER.DAT cannot be read: " + why);
    server.playersTrouble = why;
    return false;
  }
  server.playersTrouble.clear();
  if (withVisits) ReadWholeFile(server.absDir + "/DCR.DAT", daily);  // none yet: nobody has played
  for (std::size_t at = 0; at + kHostRecordSize <= bytes.size(); at += kHostRecordSize) {
    auto rec = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    Player p{GetPString(rec + kAliasOffset, kAliasRoom), GetPString(rec + HostField::userName, HostField::userNameRoom),
             GetI16(rec + HostField::level)};
    p.fromBbs = IsDoorServerName(p.name);
    players.push_back(p);
  }
  if (withVisits) {
    std::vector<std::string> names;
    for (const Player& p : players) names.push_back(p.name);
    const std::vector<bool> visited = VisitedToday(daily, names, TodayOfMonth());
    for (std::size_t i = 0; i < players.size(); ++i) players[i].playedToday = visited[i];
  }
  return true;
}

// The caller stays: a file the sysop mends, or descriptors free again, and
// the next Enter lists the players.
constexpr const char* kNoPlayerList = "The player list cannot be read now.\r\n";

// --- the caller's side

// Sends what it can now; the rest waits for POLLOUT.
void FlushCaller(Caller& c) {
  if (c.sock >= 0 && c.line && c.line->OwnsSocket()) {
    if (!c.toWire.empty()) c.line->Flush(c);
    return;
  }
  while (c.sock >= 0 && !c.toWire.empty()) {
    ssize_t sent = send(c.sock, c.toWire.data(), c.toWire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      c.toWire.erase(0, static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) c.gone = true;
      return;
    }
  }
}

void ShowPlayers(Caller& c) {
  std::vector<Player> players;
  if (!ReadPlayers(players, true)) {
    Say(c, std::string("\r\n") + kNoPlayerList);
    return;
  }
  std::string text = "\r\nThe players of this LORD game:\r\n\r\n";
  int listed = 0, fromBbses = 0;
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (players[i].fromBbs) {
      ++fromBbses;
      continue;
    }
    ++listed;
    char number[32];
    std::snprintf(number, sizeof number, "  %2zu  ", i);
    // The names come from PLAYER.DAT, which any BBS user's sign-up fills:
    // shown as the module shows them, so none reaches this caller's terminal
    // as an escape sequence.
    text += number + RenderColourCodes("`%" + ShownText(players[i].alias), false) + "\x1b[0m (" +
            ShownText(players[i].name) + "), level " + std::to_string(players[i].level) +
            (players[i].playedToday ? " (played today)" : "") + "\r\n";
  }
  if (fromBbses > 0)
    text += "  (and " + std::to_string(fromBbses) + " player" + (fromBbses == 1 ? "" : "s") +
            " of other BBSes, who come by rlogin)\r\n";
  else if (listed == 0)
    text += "  (PLAYER.DAT has no players)\r\n";
  Say(c, text);
}

void Prompt(Caller& c) { Say(c, "\r\nWhich player will you play (number or name, Q to hang up)? "); }

void CloseMaster(Node& n) {
  if (n.master >= 0) close(n.master);
  n.master = -1;
  n.toModule.clear();
}

// The node is done with its caller (if any) and takes the next one.
void FreeNode(Node& n) {
  if (n.caller) n.caller->node = nullptr;
  int number = n.number;
  n = Node{};
  n.number = number;
}

// The caller is done with its node: a module playing gets the hang-up and
// saves (`why` in the log), a node at the prompt is free again.
void LeaveNode(Caller& c, const char* why) {
  if (c.node == nullptr) return;
  Node& n = *c.node;
  n.caller = nullptr;
  c.node = nullptr;
  if (n.state == NodeState::Playing) {
    CloseMaster(n);
    n.state = NodeState::HangingUp;
    n.hungUpAt = Clock::now();
    if (why) Log(n, why);
  } else if (n.state == NodeState::Choosing) {
    FreeNode(n);
  }
}

// The caller's line is gone: a module playing gets the hang-up and saves.
void CallerLeft(Caller& c) {
  if (!c.closing && c.sock >= 0) c.line->Left(c);
  if (c.sock >= 0 && c.line && c.line->OwnsSocket()) c.line->Close(c);
  else if (c.sock >= 0) close(c.sock);
  c.sock = -1;
  c.toWire.clear();
  LeaveNode(c, "caller hung up");
}

// --- the module's side

// The module's console lines go to the BBS log, marked with the node.
void LogModuleLine(const Node& n, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (!line.empty()) LogLine(LogStream::Err, "node " + std::to_string(n.number) + ": " + Shown(line));
}

void ForwardErrors(Node& n, bool toEnd) {
  char buf[1024];
  for (;;) {
    ssize_t got = read(n.errPipe, buf, sizeof buf);
    if (got > 0) {
      n.errLine.append(buf, static_cast<std::size_t>(got));
      std::size_t eol;
      while ((eol = n.errLine.find('\n')) != std::string::npos) {
        LogModuleLine(n, n.errLine.substr(0, eol));
        n.errLine.erase(0, eol + 1);
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN && !toEnd) return;
    break;
  }
  LogModuleLine(n, n.errLine);
  n.errLine.clear();
  close(n.errPipe);
  n.errPipe = -1;
}

// Returns false once the pty has no one on the other side.
bool PassFromModule(Node& n) {
  char buf[4096];
  for (;;) {
    ssize_t got = read(n.master, buf, sizeof buf);
    if (got > 0) {
      if (n.caller == nullptr) continue;  // hung up: what is left goes nowhere
      Say(*n.caller, std::string_view(buf, static_cast<std::size_t>(got)));
      if (n.caller->toWire.size() > kCallerBacklog) return true;
      continue;
    }
    if (got < 0 && (errno == EINTR)) continue;
    return got < 0 && errno == EAGAIN;  // EIO: the module closed its side
  }
}

void PassToModule(Node& n) {
  while (!n.toModule.empty()) {
    ssize_t put = write(n.master, n.toModule.data(), n.toModule.size());
    if (put > 0) {
      n.toModule.erase(0, static_cast<std::size_t>(put));
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      if (put < 0 && errno != EAGAIN) n.toModule.clear();
      return;
    }
  }
}

// Why ReadPlayerRecord failed (errno 0: the file is shorter).
std::string RecordFailure(int err) {
  return err == 0 ? "no such record" : ReadFailure(server.absDir + "/PLAYER.DAT", err);
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "deedcr exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "deedcr killed by signal " + std::to_string(WTERMSIG(status));
  return "deedcr ended";
}

constexpr const char* kCannotStart = "\r\nSorry, the BBS cannot start the game now.\r\n";

// Player `player`'s record of PLAYER.DAT, or false with the caller told and
// hung up.
bool ReadRecordFor(Node& n, int player, uint8_t* rec) {
  if (ReadPlayerRecord(server.absDir, player, rec)) return true;
  Log(n, "cannot read player " + std::to_string(player) + " of PLAYER.DAT: " + RecordFailure(errno));
  HangUp(*n.caller, kCannotStart);
  return false;
}

// `rec` is the player's record as PLAYER.DAT holds it now.
void StartVisit(Node& n, int player, const uint8_t* rec) {
  Caller& c = *n.caller;
  PlayOptions o;
  o.dir = server.absDir;
  o.player = player;
  o.node = std::to_string(n.number);
  o.minutes = server.options.minutes;
  o.remote = true;
  int pipeFds[2];
  if (WriteDropFile(server.absDir, o.node, DropLines(o, rec)) != 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
    Log(n, "cannot write INFO." + o.node);
    HangUp(c, kCannotStart);
    return;
  }
  Say(c, "\r\n");
  FlushCaller(c);
  int master = -1;
  int pid = StartOnPty(server.deedcr, o, server.absDir, c.columns, c.rows, pipeFds[1], master);
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    Log(n, "cannot start deedcr");
    HangUp(c, kCannotStart);
    return;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
  n.pid = pid;
  n.master = master;
  n.errPipe = pipeFds[0];
  n.player = player;
  n.state = NodeState::Playing;
  const std::string name = GetPString(rec + HostField::userName, HostField::userNameRoom);
  Log(n, "player " + std::to_string(player) + " (" + name + ") plays, deedcr pid " + std::to_string(pid));
}

// As in LORD, one character cannot be on two nodes at once: the node that
// has it, or 0.
int NodeOfPlayer(const Node& asking, int player) {
  for (const Node& other : server.nodes)
    if (&other != &asking && other.player == player && other.state != NodeState::Free) return other.number;
  return 0;
}

void ChoosePlayer(Node& n, const std::string& answer) {
  Caller& c = *n.caller;
  std::string want = AsciiLower(answer);
  while (!want.empty() && want.back() == ' ') want.pop_back();
  while (!want.empty() && want.front() == ' ') want.erase(0, 1);
  if (want.empty()) {
    ShowPlayers(c);
    Prompt(c);
    return;
  }
  std::vector<Player> players;
  if (!ReadPlayers(players, false)) {
    Say(c, kNoPlayerList);
    Prompt(c);
    return;
  }
  int chosen = -1;
  bool number = want.find_first_not_of("0123456789") == std::string::npos && want.size() < 6;
  if (number && std::stoi(want) < static_cast<int>(players.size()) &&
      !players[static_cast<std::size_t>(std::stoi(want))].fromBbs)
    chosen = std::stoi(want);
  for (std::size_t i = 0; chosen < 0 && i < players.size(); ++i) {
    if (players[i].fromBbs) continue;
    std::string name = AsciiLower(players[i].name);
    if (want == AsciiLower(WithoutColourCodes(players[i].alias)) || want == name ||
        want == name.substr(0, name.find(' ')))
      chosen = static_cast<int>(i);
  }
  if (chosen < 0 && (want == "q" || want == "quit")) {
    HangUp(c, "Goodbye.\r\n");
    return;
  }
  if (chosen < 0) {
    Say(c, "There is no such player.\r\n");
    Prompt(c);
    return;
  }
  if (int other = NodeOfPlayer(n, chosen)) {
    Say(c, "That player is on node " + std::to_string(other) + " now.\r\n");
    Prompt(c);
    return;
  }
  uint8_t rec[kHostRecordSize];
  if (ReadRecordFor(n, chosen, rec)) StartVisit(n, chosen, rec);
}

void PromptKeys(Node& n, std::string_view keys) {
  n.promptBy = Clock::now() + kPromptIdle;
  for (char c : keys) {
    if (n.state != NodeState::Choosing || n.caller == nullptr) return;  // what follows Enter is the game's
    Caller& caller = *n.caller;
    if (caller.gone || caller.closing || caller.toWire.size() > kCallerLimit) return;  // hung up below
    if (c == '\r') {
      Say(caller, "\r\n");
      std::string answer = n.typed;
      n.typed.clear();
      ChoosePlayer(n, answer);
    } else if ((c == '\b' || c == '\x7f') && !n.typed.empty()) {
      n.typed.pop_back();
      Say(caller, "\b \b");
    } else if (static_cast<unsigned char>(c) >= ' ' && c != '\x7f' && n.typed.size() < kNameRoom) {
      n.typed += c;
      Say(caller, std::string_view(&c, 1));
    }
  }
}

void Accept(Listener& l) {
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  int sock = accept4(l.fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (sock < 0 && (errno == EMFILE || errno == ENFILE)) {
    // The caller waits in the queue and the listener stays readable: let
    // the spare descriptor go to take the caller, tell it, and rest the
    // listener a moment instead of spinning on it.
    if (!l.fullSaid) Log(std::string("out of file descriptors: ") + l.transport + " callers are turned away");
    l.fullSaid = true;
    l.restUntil = Clock::now() + kFullPause;
    if (server.spare >= 0) close(server.spare);
    server.spare = -1;
    sock = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (sock >= 0) {
      static const char kFull[] = "The BBS cannot take another call now. Please call again later.\r\n";
      send(sock, kFull, sizeof kFull - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      close(sock);
    }
    server.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return;
  }
  if (sock < 0) return;
  if (l.fullSaid) Log(std::string("file descriptors free again: ") + l.transport + " callers are taken");
  l.fullSaid = false;
  if (server.spare < 0) server.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<sockaddr*>(&from), len, host, sizeof host, port, sizeof port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  auto c = std::make_unique<Caller>();
  c->sock = sock;
  c->transport = l.transport;
  c->peer = std::string(host) + ":" + port;
  c->from = from;
  c->fromLength = len;
  Caller& caller = *c;
  server.callers.push_back(std::move(c));
  l.open(caller);
  FlushCaller(caller);
}

void HangUpIfDeaf(Caller& c) {
  if (c.sock >= 0 && !c.gone && c.toWire.size() > kCallerLimit) {
    ServeLog(c, "caller reads nothing; hanging up");
    c.gone = true;
  }
}

// One read a pass: the rest waits for the next one, after the other nodes.
void ReadCaller(Caller& c) {
  char buf[kReadPerPass];
  for (;;) {
    ssize_t got = recv(c.sock, buf, sizeof buf, MSG_DONTWAIT);
    if (got > 0) {
      c.line->Received(c, std::string_view(buf, static_cast<std::size_t>(got)));
      break;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c.gone = true;
    break;
  }
  HangUpIfDeaf(c);
}

void Reap(Node& n) {
  int status = 0;
  if (n.pid < 0 || waitpid(n.pid, &status, WNOHANG) != n.pid) return;
  n.pid = -1;
  if (n.master >= 0) PassFromModule(n);  // what it wrote last is still shown
  CloseMaster(n);
  if (n.errPipe >= 0) ForwardErrors(n, true);
  Log(n, ExitText(status));
  Caller* c = n.caller;
  FreeNode(n);
  if (c) HangUp(*c, "\r\n\x1b[0mThe visit is over. Goodbye!\r\n");
}

void HangUpAll() {
  for (auto& c : server.callers)
    if (c->sock >= 0 && !c->closing) HangUp(*c, "\r\n\x1b[0mThe BBS is going down now. Goodbye.\r\n");
}

void CheckTimes() {
  auto now = Clock::now();
  for (Node& n : server.nodes) {
    if (n.state == NodeState::HangingUp && n.pid > 0) {
      if (now - n.hungUpAt >= kKillAfter) {
        kill(n.pid, SIGKILL);
      } else if (now - n.hungUpAt >= kTermAfter && !n.termSent) {
        Log(n, "deedcr did not leave after the hang-up; sending SIGTERM");
        kill(n.pid, SIGTERM);
        n.termSent = true;
      }
    }
    if (n.state == NodeState::Choosing && n.greeted && now >= n.promptBy && n.caller)
      HangUp(*n.caller, "\r\nNo answer; hanging up.\r\n");
  }
  for (auto& c : server.callers) {
    // A line the pool does not read is checked here, each pass.
    if (c->line && c->line->OwnsSocket()) HangUpIfDeaf(*c);
    if (c->sock >= 0 && !c->closing && !c->gone) c->line->Tick(*c, now);
    if (c->sock >= 0 && c->closing && (c->toWire.empty() || now >= c->closeBy)) CallerLeft(*c);
    if (c->sock >= 0 && c->gone) CallerLeft(*c);
  }
  std::erase_if(server.callers, [](const std::unique_ptr<Caller>& c) { return c->sock < 0; });
}

// The address and port a listening socket took; true for IPv6.
bool LocalAddress(int fd, std::string& host, std::string& port) {
  sockaddr_storage at{};
  socklen_t len = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  char h[NI_MAXHOST] = "?", p[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<sockaddr*>(&at), len, h, sizeof h, p, sizeof p, NI_NUMERICHOST | NI_NUMERICSERV);
  host = h;
  port = p;
  return at.ss_family == AF_INET6;
}

// "ADDRESS port N" of the socket, or false (said on standard error).
bool Listen(const char* transport, int port, void (*open)(Caller&), std::string& where) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string portText = std::to_string(port);
  int rc = getaddrinfo(server.options.bind.c_str(), portText.c_str(), &hints, &found);
  if (rc != 0) {
    std::fprintf(stderr, "lordsim: cannot listen on %s: %s\n", server.options.bind.c_str(), gai_strerror(rc));
    return false;
  }
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int yes = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 64) != 0) {
    std::fprintf(stderr, "lordsim: cannot listen on %s port %s for %s: %s\n", server.options.bind.c_str(),
                 portText.c_str(), transport, std::strerror(errno));
    if (fd >= 0) close(fd);
    freeaddrinfo(found);
    return false;
  }
  freeaddrinfo(found);
  std::string host, serv;
  LocalAddress(fd, host, serv);
  Listener l;
  l.fd = fd;
  l.transport = transport;
  l.open = open;
  server.listeners.push_back(l);
  where += std::string(where.empty() ? "" : ", ") + transport + " on " + host + " port " + serv;
  return true;
}

// "http://ADDRESS:PORT/" of the web front's listener, to open in a browser.
std::string PageAddress(int fd) {
  std::string host, port;
  bool v6 = LocalAddress(fd, host, port);
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + port + "/";
}

bool AllDone() {
  for (const Node& n : server.nodes)
    if (n.state != NodeState::Free) return false;
  return server.callers.empty();
}

void Loop() {
  sigset_t waitMask;
  sigemptyset(&waitMask);
  for (;;) {
    if (stopSignal && !server.stopping) {
      server.stopping = true;
      Log("lordsim serve: stopping; hanging up every node");
      for (Listener& l : server.listeners) close(l.fd);
      server.listeners.clear();
      HangUpAll();
    }
    if (server.stopping && AllDone()) return;

    std::vector<pollfd> fds;
    enum Kind { Listening, Sock, Master, Err, Web };
    struct Owner {
      Kind kind;
      void* what;
    };
    std::vector<Owner> who;
    for (auto& c : server.callers) {
      if (c->sock < 0 || c->line->OwnsSocket()) continue;
      short events = c->closing ? 0 : POLLIN;
      if (!c->toWire.empty()) events |= POLLOUT;
      fds.push_back({c->sock, events, 0});
      who.push_back({Sock, c.get()});
    }
    for (Node& n : server.nodes) {
      if (n.master >= 0) {
        short events = n.caller == nullptr || n.caller->toWire.size() <= kCallerBacklog ? POLLIN : 0;
        if (!n.toModule.empty()) events |= POLLOUT;
        fds.push_back({n.master, events, 0});
        who.push_back({Master, &n});
      }
      if (n.errPipe >= 0) {
        fds.push_back({n.errPipe, POLLIN, 0});
        who.push_back({Err, &n});
      }
    }
    if (server.web) {
      WebPollFds(fds);
      who.resize(fds.size(), {Web, nullptr});
    }
    // The listeners last: callers who hung up free their descriptors first.
    auto now = Clock::now();
    for (Listener& l : server.listeners) {
      if (now < l.restUntil) continue;
      fds.push_back({l.fd, POLLIN, 0});
      who.push_back({Listening, &l});
    }
    timespec tick{0, 200 * 1000 * 1000};
    // Signals are let in only while waiting, so none is missed between checks.
    int ready = ppoll(fds.data(), fds.size(), &tick, &waitMask);
    if (ready < 0 && errno != EINTR) {
      LogLine(LogStream::Err, std::string("lordsim: poll: ") + std::strerror(errno));
      return;
    }
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      short got = fds[i].revents;
      if (got == 0) continue;
      switch (who[i].kind) {
        case Listening: Accept(*static_cast<Listener*>(who[i].what)); break;
        case Sock: {
          Caller& c = *static_cast<Caller*>(who[i].what);
          if (c.sock != fds[i].fd) break;
          if (c.closing && (got & (POLLHUP | POLLERR))) c.gone = true;
          else if (!c.closing && (got & (POLLIN | POLLHUP | POLLERR))) ReadCaller(c);
          if (got & POLLOUT) FlushCaller(c);
          if (c.gone) CallerLeft(c);
          break;
        }
        case Master: {
          Node& n = *static_cast<Node*>(who[i].what);
          if (n.master != fds[i].fd) break;
          if ((got & POLLOUT) && n.master >= 0) PassToModule(n);
          if ((got & (POLLIN | POLLHUP | POLLERR)) && !PassFromModule(n)) {
            // The module closed the line; Reap picks up its exit.
            CloseMaster(n);
          }
          if (n.caller) {
            Caller& c = *n.caller;
            FlushCaller(c);
            if (c.gone) CallerLeft(c);
          }
          break;
        }
        case Err: {
          Node& n = *static_cast<Node*>(who[i].what);
          if (n.errPipe == fds[i].fd) ForwardErrors(n, false);
          break;
        }
        case Web: break;  // ServeWeb below
      }
    }
    if (server.web) ServeWeb();
    for (Node& n : server.nodes) Reap(n);
    CheckTimes();
  }
}
}  // namespace

// --- what the pool does for a transport

const ServeOptions& ServeSettings() { return server.options; }

const std::string& ServeDirectory() { return server.absDir; }

void ServeLog(const Caller& c, const std::string& text) {
  if (c.node) Log(*c.node, text);
  else Log(std::string(c.transport) + " " + c.peer + ": " + text);
}

bool TakeNode(Caller& c) {
  // A caller whose line went in this same pass (a web caller's, found by
  // libwebsockets) still holds its node until the pass ends: let it go now,
  // so that the newcomer is not turned away from a node that is free.
  for (auto& other : server.callers)
    if (other.get() != &c && other->gone && other->sock >= 0) CallerLeft(*other);
  for (Node& n : server.nodes) {
    if (n.state != NodeState::Free) continue;
    n.state = NodeState::Choosing;
    n.caller = &c;
    c.node = &n;
    Log(n, std::string(c.transport) + " call from " + c.peer);
    return true;
  }
  Log(std::string("all nodes busy: ") + c.transport + " " + c.peer + " turned away");
  HangUp(c, "All nodes are busy. Please call again later.\r\n");
  return false;
}

void Welcome(Caller& c) {
  if (c.node == nullptr || c.node->greeted || c.node->state != NodeState::Choosing) return;
  Node& n = *c.node;
  n.greeted = true;
  n.promptBy = Clock::now() + kPromptIdle;
  Say(c, "\r\nDeedcroft through lordsim serve, node " + std::to_string(n.number) + "\r\n");
  ShowPlayers(c);
  Prompt(c);
  std::string keys;
  keys.swap(n.earlyKeys);
  PromptKeys(n, c.charset == Charset::Utf8 ? n.keysIn.Convert(keys) : keys);
}

void PlayAs(Caller& c, int record, const uint8_t* rec) {
  if (c.node == nullptr || c.node->state != NodeState::Choosing) return;
  Node& n = *c.node;
  n.greeted = true;
  if (int other = NodeOfPlayer(n, record)) {
    Log(n, "player " + std::to_string(record) + " is on node " + std::to_string(other) + " already");
    HangUp(c, "\r\nYou are playing on node " + std::to_string(other) + " already.\r\n");
    return;
  }
  StartVisit(n, record, rec);
}

void Keys(Caller& c, std::string_view typed) {
  if (c.node == nullptr || c.closing) return;
  Node& n = *c.node;
  std::string folded;
  for (char k : typed) {
    bool afterCr = c.lastKeyCr;
    c.lastKeyCr = k == '\r';
    if (afterCr && (k == '\n' || k == '\0')) continue;
    folded += k;
  }
  std::string_view keys = folded;
  if (n.state == NodeState::Choosing && !n.greeted) {
    n.earlyKeys += keys.substr(0, kNameRoom > n.earlyKeys.size() ? kNameRoom - n.earlyKeys.size() : 0);
    return;
  }
  std::string converted;
  if (c.charset == Charset::Utf8) keys = converted = n.keysIn.Convert(keys);
  if (n.state == NodeState::Choosing) {
    PromptKeys(n, keys);
  } else if (n.state == NodeState::Playing && n.master >= 0) {
    n.toModule += keys.substr(0, kModuleBacklog > n.toModule.size() ? kModuleBacklog - n.toModule.size() : 0);
    PassToModule(n);
  }
}

void Say(Caller& c, std::string_view cp437) {
  if (c.sock < 0 || c.gone) return;
  if (c.charset == Charset::Utf8) {
    std::string utf8 = Cp437StreamToUtf8(cp437);
    c.line->Encode(c, utf8);
  } else {
    c.line->Encode(c, cp437);
  }
}

void HangUp(Caller& c, std::string_view cp437) {
  if (c.closing || c.sock < 0) return;
  Say(c, cp437);
  c.closing = true;
  c.closeBy = Clock::now() + kFlushLimit;
  // The module gets the hang-up and saves; the last words still go out.
  LeaveNode(c, nullptr);
  FlushCaller(c);
}

void SetWindowSize(Caller& c, int columns, int rows) {
  if (columns <= 0 || rows <= 0) return;
  c.columns = columns;
  c.rows = rows;
  if (c.node == nullptr || c.node->master < 0) return;
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(c.node->master, TIOCSWINSZ, &ws);
}

namespace {
int RunServer(const ServeOptions& options) {
  server.options = options;
  server.absDir = AbsoluteDirectory(options.dir);
  PlayOptions forProgram;
  forProgram.deedcr = options.deedcr;
  server.deedcr = DeedcrProgram(forProgram);
  if (access(server.deedcr.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "lordsim: %s is not an executable program\n", server.deedcr.c_str());
    return 1;
  }
  std::string players;
  if (!ReadWholeFile(server.absDir + "/PLAYER.DAT", players)) {
    const std::string why = ReadFailure(server.absDir + "/PLAYER.DAT", errno);
    if (why == "not found")
      std::fprintf(stderr, "lordsim: %s/PLAYER.DAT not found (make one with lordsim init)\n", server.absDir.c_str());
    else
      std::fprintf(stderr, "lordsim: %s/PLAYER.DAT cannot be read: %s\n", server.absDir.c_str(), why.c_str());
    return 1;
  }
  server.nodes.resize(static_cast<std::size_t>(options.nodes));
  for (int i = 0; i < options.nodes; ++i) server.nodes[static_cast<std::size_t>(i)].number = i + 1;

  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // The terminal it was started from closing stops it too: a server left
  // running with no one to see its log would keep the port and the nodes.
  // Started under nohup (SIGHUP ignored), it stays up.
  struct sigaction hup {};
  sigaction(SIGHUP, nullptr, &hup);
  if (hup.sa_handler != SIG_IGN) sigaction(SIGHUP, &stop, nullptr);
  struct sigaction child {};
  child.sa_handler = OnChild;
  sigaction(SIGCHLD, &child, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  if (options.rloginPort >= 0 && !ReadRloginBbses(options.bbsList, error)) {
    std::fprintf(stderr, "lordsim: %s\n", error.c_str());
    return 1;
  }
  std::string where;
  if (!Listen("telnet", options.port, OpenTelnetLine, where)) return 1;
  if (options.rloginPort >= 0 && !Listen("rlogin", options.rloginPort, OpenRloginLine, where)) return 1;
  std::string page;
  if (options.webPort >= 0) {
    if (!StartWeb()) return 1;
    server.web = true;
    if (!Listen("web", options.webPort, OpenWebLine, where)) return 1;
    page = PageAddress(server.listeners.back().fd);
  }
  server.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Log("lordsim serve: " + where + ", nodes 1 to " + std::to_string(options.nodes) + ", LORD directory " +
      server.absDir);
  if (!page.empty()) Log("lordsim serve: web on " + page);
  Loop();
  if (server.web) StopWeb();
  Log("lordsim serve: stopped");
  return 0;
}
}  // namespace

int Serve(const ServeOptions& options) {
  StartServeLog();
  const int status = RunServer(options);
  FinishServeLog(std::chrono::seconds(2));
  return status;
}
