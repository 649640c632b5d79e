// `lordsim serve`: a small multi-node telnet front, the way callers meet the
// module on a BBS. Each connection takes a free node, picks a PLAYER.DAT
// player and plays deedcr on a pseudo-terminal as if on COM1 ("FOSSIL").
// One process, one poll loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/le.h"
#include "door/host_player.h"
#include "lordsim/ascii.h"
#include "lordsim/files.h"
#include "lordsim/lordsim.h"

namespace {
using Clock = std::chrono::steady_clock;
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
constexpr auto kTypeWait = seconds(2);       // for a client that never says its terminal type

enum class NodeState { Free, Choosing, Playing, HangingUp, Closing };

struct Node {
  int number = 0;
  NodeState state = NodeState::Free;
  int sock = -1;
  telnet_t* telnet = nullptr;
  std::string peer;
  std::string toCaller;   // telnet bytes waiting for the socket
  std::string toModule;   // keys waiting for the pty
  bool binaryOut = false;  // the caller agreed to take 8-bit data unchanged
  Charset charset = Charset::Utf8;
  TerminalTypes types;
  RefusalWatch typeRefused{TELNET_TELOPT_TTYPE};
  Utf8KeysToCp437 keysIn;  // a UTF-8 caller's keys
  bool greeted = false;    // the charset is settled and the caller welcomed
  std::string earlyKeys;   // typed before that
  bool lastInCr = false, lastOutCr = false;
  bool callerGone = false;
  int columns = 80, rows = 25;
  std::string typed;       // the player prompt's line
  int player = -1;
  int pid = -1, master = -1, errPipe = -1;
  std::string errLine;
  Clock::time_point deadline;  // prompt idle, flush limit
  Clock::time_point hungUpAt;
  bool termSent = false;
};

struct Player {
  std::string alias;  // with LORD's colour codes
  std::string name;
  int level = 0;
};

struct Server {
  ServeOptions options;
  std::string absDir, deedcr;
  int listener = -1;
  std::vector<Node> nodes;
  bool stopping = false;
};
Server server;

volatile sig_atomic_t stopSignal = 0;
void OnStopSignal(int sig) { stopSignal = sig; }
void OnChild(int) {}

void Log(const Node& n, const std::string& text) {
  std::printf("node %d: %s\n", n.number, text.c_str());
  std::fflush(stdout);
}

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

std::vector<Player> ReadPlayers() {
  std::vector<Player> players;
  std::string bytes;
  if (!ReadWholeFile(server.absDir + "/PLAYER.DAT", bytes)) return players;
  for (std::size_t at = 0; at + kHostRecordSize <= bytes.size(); at += kHostRecordSize) {
    auto rec = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    players.push_back({GetPString(rec + kAliasOffset, kAliasRoom),
                       GetPString(rec + HostField::userName, HostField::userNameRoom), GetI16(rec + HostField::level)});
  }
  return players;
}

// --- the caller's side

// Bytes for the caller, in its character set: a bare CR is CR NUL on a line
// that is not binary; libtelnet doubles IAC.
void ToCaller(Node& n, std::string_view bytes) {
  if (n.telnet == nullptr) return;
  std::string utf8;
  if (n.charset == Charset::Utf8) bytes = utf8 = Cp437StreamToUtf8(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (char c : bytes) {
    if (n.lastOutCr && c != '\n' && !n.binaryOut) out += '\0';
    out += c;
    n.lastOutCr = c == '\r';
  }
  telnet_send(n.telnet, out.data(), out.size());
}

void ShowPlayers(Node& n) {
  std::vector<Player> players = ReadPlayers();
  std::string text = "\r\nThe players of this LORD game:\r\n\r\n";
  for (std::size_t i = 0; i < players.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "  %2zu  ", i);
    text += number + RenderColourCodes("`%" + players[i].alias, false) + "\x1b[0m (" + players[i].name +
            "), level " + std::to_string(players[i].level) + "\r\n";
  }
  if (players.empty()) text += "  (PLAYER.DAT has no players)\r\n";
  ToCaller(n, text);
}

void Prompt(Node& n) { ToCaller(n, "\r\nWhich player will you play (number or name, Q to hang up)? "); }

void CloseCaller(Node& n) {
  if (n.telnet) telnet_free(n.telnet);
  n.telnet = nullptr;
  if (n.sock >= 0) close(n.sock);
  n.sock = -1;
  n.toCaller.clear();
}

void FreeNode(Node& n) {
  CloseCaller(n);
  int number = n.number;
  n = Node{};
  n.number = number;
}

// Sends what it can now; the rest waits for POLLOUT.
void FlushCaller(Node& n) {
  while (n.sock >= 0 && !n.toCaller.empty()) {
    ssize_t sent = send(n.sock, n.toCaller.data(), n.toCaller.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      n.toCaller.erase(0, static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) n.callerGone = true;
      return;
    }
  }
}

// Last words, then the connection ends once they are out.
void SayGoodbye(Node& n, const std::string& text) {
  ToCaller(n, text);
  n.state = NodeState::Closing;
  n.deadline = Clock::now() + kFlushLimit;
  FlushCaller(n);
}

// --- the module's side

// The module's console lines go to the BBS log, marked with the node.
void LogModuleLine(const Node& n, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (!line.empty()) std::fprintf(stderr, "node %d: %s\n", n.number, line.c_str());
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
      ToCaller(n, std::string_view(buf, static_cast<std::size_t>(got)));
      if (n.toCaller.size() > kCallerBacklog) return true;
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

void CloseMaster(Node& n) {
  if (n.master >= 0) close(n.master);
  n.master = -1;
  n.toModule.clear();
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "deedcr exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "deedcr killed by signal " + std::to_string(WTERMSIG(status));
  return "deedcr ended";
}

void StartVisit(Node& n, int player, const Player& who) {
  PlayOptions o;
  o.dir = server.absDir;
  o.player = player;
  o.node = std::to_string(n.number);
  o.minutes = server.options.minutes;
  o.remote = true;
  uint8_t rec[kHostRecordSize];
  int pipeFds[2];
  if (!ReadPlayerRecord(server.absDir, player, rec) || !WriteDropFile(server.absDir, o, DropLines(o, rec)) ||
      pipe2(pipeFds, O_CLOEXEC) != 0) {
    Log(n, "cannot write INFO." + o.node);
    SayGoodbye(n, "\r\nSorry, the BBS cannot start the game now.\r\n");
    return;
  }
  ToCaller(n, "\r\n");
  FlushCaller(n);
  int master = -1;
  int pid = StartOnPty(server.deedcr, o, server.absDir, n.columns, n.rows, pipeFds[1], master);
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    Log(n, "cannot start deedcr");
    SayGoodbye(n, "\r\nSorry, the BBS cannot start the game now.\r\n");
    return;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
  n.pid = pid;
  n.master = master;
  n.errPipe = pipeFds[0];
  n.player = player;
  n.state = NodeState::Playing;
  Log(n, "player " + std::to_string(player) + " (" + who.name + ") plays, deedcr pid " + std::to_string(pid));
}

void ChoosePlayer(Node& n, const std::string& answer) {
  std::string want = AsciiLower(answer);
  while (!want.empty() && want.back() == ' ') want.pop_back();
  while (!want.empty() && want.front() == ' ') want.erase(0, 1);
  if (want.empty()) {
    ShowPlayers(n);
    Prompt(n);
    return;
  }
  std::vector<Player> players = ReadPlayers();
  int chosen = -1;
  bool number = want.find_first_not_of("0123456789") == std::string::npos && want.size() < 6;
  if (number && std::stoi(want) < static_cast<int>(players.size())) chosen = std::stoi(want);
  for (std::size_t i = 0; chosen < 0 && i < players.size(); ++i) {
    std::string name = AsciiLower(players[i].name);
    if (want == AsciiLower(WithoutColourCodes(players[i].alias)) || want == name ||
        want == name.substr(0, name.find(' ')))
      chosen = static_cast<int>(i);
  }
  if (chosen < 0 && (want == "q" || want == "quit")) {
    SayGoodbye(n, "Goodbye.\r\n");
    return;
  }
  if (chosen < 0) {
    ToCaller(n, "There is no such player.\r\n");
    Prompt(n);
    return;
  }
  // As in LORD, one character cannot be on two nodes at once.
  for (const Node& other : server.nodes) {
    if (&other != &n && other.player == chosen && other.state != NodeState::Free) {
      ToCaller(n, "That player is on node " + std::to_string(other.number) + " now.\r\n");
      Prompt(n);
      return;
    }
  }
  StartVisit(n, chosen, players[static_cast<std::size_t>(chosen)]);
}

void PromptKeys(Node& n, std::string_view keys) {
  n.deadline = Clock::now() + kPromptIdle;
  for (char c : keys) {
    if (n.state != NodeState::Choosing) return;  // what follows Enter is the game's
    if (n.callerGone || n.toCaller.size() > kCallerLimit) return;  // hung up below
    if (c == '\r') {
      ToCaller(n, "\r\n");
      std::string answer = n.typed;
      n.typed.clear();
      ChoosePlayer(n, answer);
    } else if ((c == '\b' || c == '\x7f') && !n.typed.empty()) {
      n.typed.pop_back();
      ToCaller(n, "\b \b");
    } else if (static_cast<unsigned char>(c) >= ' ' && c != '\x7f' && n.typed.size() < kNameRoom) {
      n.typed += c;
      ToCaller(n, std::string_view(&c, 1));
    }
  }
}

// Keys from the caller: Enter arrives as CR LF or CR NUL and is one CR, as
// a terminal on a serial line sends it; a UTF-8 caller's characters become
// CP437.
void FromCaller(Node& n, std::string_view bytes) {
  std::string converted;
  if (n.charset == Charset::Utf8 && n.greeted) bytes = converted = n.keysIn.Convert(bytes);
  std::string keys;
  for (char c : bytes) {
    bool afterCr = n.lastInCr;
    n.lastInCr = c == '\r';
    if (afterCr && (c == '\n' || c == '\0')) continue;
    keys += c;
  }
  if (n.state == NodeState::Choosing && !n.greeted) {
    n.earlyKeys += keys.substr(0, kNameRoom > n.earlyKeys.size() ? kNameRoom - n.earlyKeys.size() : 0);
  } else if (n.state == NodeState::Choosing) {
    PromptKeys(n, keys);
  } else if (n.state == NodeState::Playing && n.master >= 0) {
    n.toModule += keys.substr(0, kModuleBacklog > n.toModule.size() ? kModuleBacklog - n.toModule.size() : 0);
    PassToModule(n);
  }
}

// The character set is settled: the caller is welcomed and sees the players.
void Greet(Node& n) {
  if (n.greeted || n.state != NodeState::Choosing) return;
  n.greeted = true;
  n.deadline = Clock::now() + kPromptIdle;
  if (server.options.charset == Charset::Auto) {
    n.charset = n.types.Choice();
    Log(n, "terminal types " + n.types.Listed() + ": " + CharsetName(n.charset));
  }
  ToCaller(n, "\r\nDeedcroft through lordsim serve, node " + std::to_string(n.number) + "\r\n");
  ShowPlayers(n);
  Prompt(n);
  std::string keys;
  keys.swap(n.earlyKeys);
  PromptKeys(n, n.charset == Charset::Utf8 ? n.keysIn.Convert(keys) : keys);
}

void OnTelnetEvent(telnet_t*, telnet_event_t* ev, void* user) {
  Node& n = *static_cast<Node*>(user);
  switch (ev->type) {
    case TELNET_EV_SEND: n.toCaller.append(ev->data.buffer, ev->data.size); break;
    case TELNET_EV_DATA: FromCaller(n, std::string_view(ev->data.buffer, ev->data.size)); break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) n.binaryOut = true;
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) n.binaryOut = false;
      break;
    // The terminal's types, asked one after the other until the list comes round.
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE && !n.greeted) telnet_ttype_send(n.telnet);
      break;
    case TELNET_EV_WONT:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE) Greet(n);
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd != TELNET_TTYPE_IS || n.greeted) break;
      if (n.types.Take(ev->ttype.name ? ev->ttype.name : "")) {
        telnet_ttype_send(n.telnet);
      } else {
        Greet(n);
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size == 4) {
        auto b = reinterpret_cast<const uint8_t*>(ev->sub.buffer);
        int columns = b[0] << 8 | b[1], rows = b[2] << 8 | b[3];
        if (columns > 0 && rows > 0) {
          n.columns = columns;
          n.rows = rows;
          winsize ws{};
          ws.ws_col = static_cast<unsigned short>(columns);
          ws.ws_row = static_cast<unsigned short>(rows);
          if (n.master >= 0) ioctl(n.master, TIOCSWINSZ, &ws);
        }
      }
      break;
    case TELNET_EV_ERROR: n.callerGone = true; break;
    default: break;
  }
}

const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

void Accept() {
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  int sock = accept4(server.listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (sock < 0) return;
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<sockaddr*>(&from), len, host, sizeof host, port, sizeof port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  std::string peer = std::string(host) + ":" + port;
  Node* free = nullptr;
  for (Node& n : server.nodes) {
    if (n.state == NodeState::Free) {
      free = &n;
      break;
    }
  }
  if (free == nullptr) {
    static const char kBusy[] = "All nodes are busy. Please call again later.\r\n";
    send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(sock);
    std::printf("all nodes busy: %s turned away\n", peer.c_str());
    std::fflush(stdout);
    return;
  }
  Node& n = *free;
  n.state = NodeState::Choosing;
  n.sock = sock;
  n.peer = peer;
  n.deadline = Clock::now() + kPromptIdle;
  n.telnet = telnet_init(kTelopts, OnTelnetEvent, 0, &n);
  // Character mode with the server echoing, 8-bit data both ways.
  telnet_negotiate(n.telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(n.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(n.telnet, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(n.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(n.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(n.telnet, TELNET_DO, TELNET_TELOPT_NAWS);
  Log(n, "call from " + peer);
  if (server.options.charset == Charset::Auto) {
    // The welcome waits for the terminal type: a CP437 terminal gets raw CP437, any other UTF-8.
    telnet_negotiate(n.telnet, TELNET_DO, TELNET_TELOPT_TTYPE);
    n.deadline = Clock::now() + kTypeWait;
  } else {
    n.charset = server.options.charset;
    Greet(n);
  }
  FlushCaller(n);
}

// The caller's line closed: the module gets the hang-up and saves.
void CallerLeft(Node& n) {
  CloseCaller(n);
  if (n.state == NodeState::Playing) {
    CloseMaster(n);
    n.state = NodeState::HangingUp;
    n.hungUpAt = Clock::now();
    Log(n, "caller hung up");
  } else if (n.state != NodeState::HangingUp) {
    FreeNode(n);
  }
}

// One read a pass: the rest waits for the next one, after the other nodes.
void ReadCaller(Node& n) {
  char buf[kReadPerPass];
  for (;;) {
    ssize_t got = recv(n.sock, buf, sizeof buf, MSG_DONTWAIT);
    if (got > 0) {
      bool refused = !n.greeted && n.typeRefused.Refused(std::string_view(buf, static_cast<std::size_t>(got)));
      telnet_recv(n.telnet, buf, static_cast<std::size_t>(got));
      if (refused) Greet(n);
      break;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) n.callerGone = true;
    break;
  }
  if (n.sock >= 0 && !n.callerGone && n.toCaller.size() > kCallerLimit) {
    Log(n, "caller reads nothing; hanging up");
    n.callerGone = true;
  }
}

void Reap(Node& n) {
  int status = 0;
  if (n.pid < 0 || waitpid(n.pid, &status, WNOHANG) != n.pid) return;
  n.pid = -1;
  if (n.master >= 0) PassFromModule(n);  // what it wrote last is still shown
  CloseMaster(n);
  if (n.errPipe >= 0) ForwardErrors(n, true);
  Log(n, ExitText(status));
  if (n.state == NodeState::Playing) {
    SayGoodbye(n, "\r\n\x1b[0mThe visit is over. Goodbye!\r\n");
  } else {
    FreeNode(n);
  }
}

void HangUpAll() {
  for (Node& n : server.nodes) {
    if (n.state == NodeState::Choosing || n.state == NodeState::Playing) {
      ToCaller(n, "\r\n\x1b[0mThe BBS is going down now. Goodbye.\r\n");
      FlushCaller(n);
      CallerLeft(n);
    }
  }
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
    if (n.state == NodeState::Choosing && !n.greeted && now >= n.deadline) {
      Greet(n);
      FlushCaller(n);
    }
    if (n.state == NodeState::Choosing && now >= n.deadline) SayGoodbye(n, "\r\nNo answer; hanging up.\r\n");
    if (n.state == NodeState::Closing && (n.toCaller.empty() || now >= n.deadline)) FreeNode(n);
  }
}

bool Listen() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(server.options.port);
  int rc = getaddrinfo(server.options.bind.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    std::fprintf(stderr, "lordsim: cannot listen on %s: %s\n", server.options.bind.c_str(), gai_strerror(rc));
    return false;
  }
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int yes = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 16) != 0) {
    std::fprintf(stderr, "lordsim: cannot listen on %s port %s: %s\n", server.options.bind.c_str(), port.c_str(),
                 std::strerror(errno));
    if (fd >= 0) close(fd);
    freeaddrinfo(found);
    return false;
  }
  freeaddrinfo(found);
  sockaddr_storage at{};
  socklen_t len = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<sockaddr*>(&at), len, host, sizeof host, serv, sizeof serv,
              NI_NUMERICHOST | NI_NUMERICSERV);
  server.listener = fd;
  std::printf("lordsim serve: listening on %s port %s, nodes 1 to %d, LORD directory %s\n", host, serv,
              server.options.nodes, server.absDir.c_str());
  std::fflush(stdout);
  return true;
}

bool AllFree() {
  for (const Node& n : server.nodes)
    if (n.state != NodeState::Free) return false;
  return true;
}

void Loop() {
  sigset_t waitMask;
  sigemptyset(&waitMask);
  for (;;) {
    if (stopSignal && !server.stopping) {
      server.stopping = true;
      std::printf("lordsim serve: stopping; hanging up every node\n");
      std::fflush(stdout);
      close(server.listener);
      server.listener = -1;
      HangUpAll();
    }
    if (server.stopping && AllFree()) return;

    std::vector<pollfd> fds;
    enum Kind { Listener, Sock, Master, Err };
    std::vector<std::pair<Kind, Node*>> who;
    if (server.listener >= 0) {
      fds.push_back({server.listener, POLLIN, 0});
      who.push_back({Listener, nullptr});
    }
    for (Node& n : server.nodes) {
      if (n.sock >= 0) {
        short events = n.state == NodeState::Closing ? 0 : POLLIN;
        if (!n.toCaller.empty()) events |= POLLOUT;
        fds.push_back({n.sock, events, 0});
        who.push_back({Sock, &n});
      }
      if (n.master >= 0) {
        short events = n.toCaller.size() <= kCallerBacklog ? POLLIN : 0;
        if (!n.toModule.empty()) events |= POLLOUT;
        fds.push_back({n.master, events, 0});
        who.push_back({Master, &n});
      }
      if (n.errPipe >= 0) {
        fds.push_back({n.errPipe, POLLIN, 0});
        who.push_back({Err, &n});
      }
    }
    timespec tick{0, 200 * 1000 * 1000};
    // Signals are let in only while waiting, so none is missed between checks.
    int ready = ppoll(fds.data(), fds.size(), &tick, &waitMask);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "lordsim: poll: %s\n", std::strerror(errno));
      return;
    }
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      short got = fds[i].revents;
      if (got == 0) continue;
      Node* n = who[i].second;
      switch (who[i].first) {
        case Listener: Accept(); break;
        case Sock:
          if (n->sock != fds[i].fd) break;
          if (got & (POLLIN | POLLHUP | POLLERR)) ReadCaller(*n);
          if (got & POLLOUT) FlushCaller(*n);
          if (n->callerGone) CallerLeft(*n);
          break;
        case Master:
          if (n->master != fds[i].fd) break;
          if ((got & POLLOUT) && n->master >= 0) PassToModule(*n);
          if ((got & (POLLIN | POLLHUP | POLLERR)) && !PassFromModule(*n)) {
            // The module closed the line; Reap picks up its exit.
            CloseMaster(*n);
          }
          FlushCaller(*n);
          if (n->callerGone) CallerLeft(*n);
          break;
        case Err:
          if (n->errPipe == fds[i].fd) ForwardErrors(*n, false);
          break;
      }
    }
    for (Node& n : server.nodes) Reap(n);
    CheckTimes();
  }
}
}  // namespace

int Serve(const ServeOptions& options) {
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
    std::fprintf(stderr, "lordsim: %s/PLAYER.DAT not found (make one with lordsim init)\n", server.absDir.c_str());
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

  if (!Listen()) return 1;
  Loop();
  std::printf("lordsim serve: stopped\n");
  return 0;
}
