// Inside `lordsim serve`: one pool of nodes, each playing deedcr for one
// caller, and the transports callers come by (telnet, rlogin, ...), each in
// a file of its own. The pool listens, accepts, reads and writes every
// socket (but those a transport's library takes over: the web front's) and
// runs the module; a transport gives each connection a CallerLine that
// turns the bytes on the wire into keys and the game's words into bytes on
// the wire, and tells the pool what the caller wants through the functions
// below.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lordsim/charset.h"
#include "lordsim/lordsim.h"

using ServeClock = std::chrono::steady_clock;

struct Caller;
struct Node;  // the pool's own

// One connection as its transport speaks it.
class CallerLine {
 public:
  virtual ~CallerLine() = default;
  // The bytes the socket brought, as they came (one read).
  virtual void Received(Caller& caller, std::string_view raw) = 0;
  // Text for the caller, already in its charset, onto caller.toWire as the
  // transport frames or escapes it.
  virtual void Encode(Caller& caller, std::string_view text) = 0;
  // Each pass of the loop (at least 5 times a second): a transport's own
  // time limits.
  virtual void Tick(Caller&, ServeClock::time_point) {}
  // The caller's side closed the connection (not called after HangUp).
  virtual void Left(Caller&) {}
  // A transport whose library reads and writes the socket itself (the web
  // front's libwebsockets) says so: the pool then neither polls, reads,
  // writes nor closes it, and asks the line instead to send caller.toWire
  // as the socket takes it (Flush) and to end the connection (Close). The
  // line sets caller.gone once the library has closed the socket.
  virtual bool OwnsSocket() const { return false; }
  virtual void Flush(Caller&) {}
  virtual void Close(Caller&) {}
};

// A connection, from accept to close. The pool owns it; its address stays
// the same while it lives.
struct Caller {
  int sock = -1;
  const char* transport = "";   // "telnet", for the log
  std::string peer;             // "ADDRESS:PORT", for the log
  sockaddr_storage from{};      // the caller's address
  socklen_t fromLength = 0;
  std::unique_ptr<CallerLine> line;
  Node* node = nullptr;         // set by TakeNode, cleared when the node is done with it
  Charset charset = Charset::Utf8;  // what Say sends (the module's CP437 converted or not)
  int columns = 80, rows = 25;  // the caller's window
  std::string toWire;           // bytes waiting for the socket
  bool lastKeyCr = false;       // the last key was CR (an LF or NUL after it is no key)
  bool gone = false;            // set by a transport to end the call at once (a broken protocol)
  bool closing = false;         // last words on their way; the socket closes once they are out
  ServeClock::time_point closeBy;
};

// The transports. Each sets caller.line for a new connection (and may
// answer, take a node or hang up at once).
void OpenTelnetLine(Caller& caller);
void OpenRloginLine(Caller& caller);
// The BBSes rlogin lets in, read once at the start; false with the line
// that is wrong.
bool ReadRloginBbses(const std::string& path, std::string& error);
void OpenWebLine(Caller& caller);

// The web front's library, around the pool's loop: started before its
// listener; its own sockets are waited on with the pool's (WebPollFds adds
// them) and it does its work once a pass (ServeWeb).
bool StartWeb();
void WebPollFds(std::vector<pollfd>& fds);
void ServeWeb();
void StopWeb();

// --- what the pool does for a transport

const ServeOptions& ServeSettings();
const std::string& ServeDirectory();  // the LORD directory, absolute
// A line of the server's log (standard output), marked with the caller's
// node when it has one.
void ServeLog(const Caller& caller, const std::string& text);

// A free node for the caller, or false when every node is busy: then the
// caller has been told so and is being hung up.
bool TakeNode(Caller& caller);
// The caller's charset is settled: the welcome, the player list and the
// prompt, where the caller picks a player by number or name. Keys that came
// before this are kept and answered now.
void Welcome(Caller& caller);
// The caller is player `record` of PLAYER.DAT, `rec` its record as just
// found there (a transport that knows who calls): deedcr starts at once. On
// failure the caller is told why and hung up.
void PlayAs(Caller& caller, int record, const uint8_t* rec);
// Keys the caller typed, in its charset (UTF-8 becomes the CP437 the module
// reads). Enter arriving as CR LF or CR NUL is one CR, as a terminal on a
// serial line sends it.
void Keys(Caller& caller, std::string_view keys);
// The module's CP437 text, in the caller's charset, through its transport.
void Say(Caller& caller, std::string_view cp437);
// Last words (as Say), then the connection closes once they are out.
void HangUp(Caller& caller, std::string_view cp437);
void SetWindowSize(Caller& caller, int columns, int rows);
