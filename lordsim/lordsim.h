// lordsim: a stand-in for LORD around the game module, for trying the module
// out and for tests. It makes a LORD directory, starts a visit the way LORD
// does (drop file, child program, drop file and player record read back) and
// shows a player's mail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lordsim/charset.h"

// Where LORD keeps the alias in a PLAYER.DAT record is LORD's own; this
// stand-in keeps it at offset 0 as a length byte and up to 20 characters,
// bytes the module never reads or writes.
inline constexpr std::size_t kAliasOffset = 0;
inline constexpr std::size_t kAliasRoom = 20;

inline constexpr std::size_t kMonsterRecordSize = 239;
inline constexpr int kMonsterCount = 160;  // levels 0 to 14 read 10 * level + 0..10

// Each returns the program's exit code.
int InitLordDirectory(const std::string& dir, bool force);
// A PLAYER.DAT record with the starting values of `lordsim init`'s players
// (kHostRecordSize bytes; `index` varies the gold a little between them).
void MakeStartingPlayer(uint8_t* rec, const std::string& alias, const std::string& userName, int level, int index);

struct PlayOptions {
  std::string dir;
  int player = 0;           // record number in PLAYER.DAT, from 0
  std::string node = "1";   // as LORD passes it: also the drop file's extension
  int minutes = 60;
  bool ascii = false;
  bool remote = false;
  std::string deedcr;       // empty: deedcr next to this program
};
int PlayVisit(const PlayOptions& options);

// What LORD does around a module start, shared by `play` and `serve`.
bool ReadPlayerRecord(const std::string& dir, int player, uint8_t* rec);  // kHostRecordSize bytes
// The 14 lines of INFO.<node> as LORD writes them for the player record
// `rec`; `caller` says a caller is on COM1 at `baud` (line speed `portBaud`).
struct DropValues {
  uint32_t record = 0;
  bool ansi = true;
  int minutes = 0;
  bool caller = false;
  long baud = 0;
  long portBaud = 0;
};
std::vector<std::string> DropLines(const DropValues& values, const uint8_t* rec);
std::vector<std::string> DropLines(const PlayOptions& options, const uint8_t* rec);
// Writes INFO.<node> in absDir (CR LF after each line) as the module writes
// its own files: beside the old file and renamed over it, and never through
// a link leading out of the directory. 0 or a DOS error number.
int WriteDropFile(const std::string& absDir, const std::string& node, const std::vector<std::string>& lines);
std::string AbsoluteDirectory(const std::string& dir);
std::string DeedcrProgram(const PlayOptions& options);  // --deedcr, or deedcr beside this program
// The one way every command runs the module (`play`, `serve` and `door`):
// deedcr NODE DIR, in the current directory, with the signals that end a
// visit held until its handlers are in place. Returns only when the exec
// failed (errno tells why).
void ExecModule(const std::string& deedcr, const std::string& node, const std::string& absDir);
// Starts deedcr in absDir with the caller on a new pseudo-terminal in line
// mode (a raw serial line); its stderr goes to errFd (inherited when -1).
// Returns the child's pid and the pty master (close-on-exec), or -1.
int StartOnPty(const std::string& deedcr, const PlayOptions& options, const std::string& absDir, int columns,
               int rows, int errFd, int& master);

struct ServeOptions {
  std::string dir;
  std::string bind = "127.0.0.1";
  int port = 2323;   // 0: any free port (the one taken is printed)
  int webPort = -1;  // the web page and its WebSocket; -1: none, 0: any free port
  int nodes = 4;
  int minutes = 60;
  std::string deedcr;
  Charset charset = Charset::Auto;  // auto: from each caller's terminal type
  int rloginPort = -1;   // -1: no rlogin; 0: any free port
  std::string bbsList;   // the BBSes rlogin lets in (TAG PASSWORD ADDRESS[,ADDRESS...] lines)
};
// `lordsim serve`: callers reach the module over telnet, and users of other
// BBSes over rlogin, one node each.
int Serve(const ServeOptions& options);

// A BBS user's LORD player, by the name PLAYER.DAT keeps (first name, one
// blank, last name): the first record of exactly this name, else the first
// of this name in another case (BBSes keep names unique without regard to
// case), else a new record behind the others with `alias`. The whole file is
// locked meanwhile, so that two nodes adding users at once each get a
// record of their own, and one user on two nodes only one. `rec` gets the
// record (kHostRecordSize bytes); `added` says it is new.
bool FindOrAddPlayer(const std::string& absDir, const std::string& name, const std::string& alias, uint32_t& record,
                     uint8_t* rec, bool& added, std::string& error);
// The name PLAYER.DAT keeps for a user's name, or false with why not: a name
// that holds control bytes or does not fit the field whole could be
// another user's. A name of one word keeps a blank behind it (empty last
// name), as the module finds a player by first name, one blank and last name.
bool PlayerDatName(const std::string& name, std::string& stored, std::string& why);
// Whether a PLAYER.DAT name is that of another BBS's user, as lordsim
// serve keeps them for its rlogin callers ("[TAG]name"): only that BBS may
// bring this player, so lordsim door adds no such name and serve's own
// prompt offers none.
bool IsDoorServerName(std::string_view name);
// A name from a BBS in a message or log line: control bytes as \xNN, so
// that none reaches a terminal.
std::string Shown(const std::string& text);

// `lordsim door`: the BBS's drop file in, INFO.<node> out, then this
// process becomes deedcr (returns only when it cannot).
struct DoorOptions {
  std::string dir;
  std::string dropFile;
  std::string node;     // "": the drop file's
  std::string connect;  // HOST:PORT the BBS listens on for the door
  bool telnet = false;  // the caller's socket is the raw telnet connection
  std::string log;      // file that also collects the console lines
  std::string deedcr;
};
int RunDoor(const DoorOptions& options);
// Its command line, from argv[2] (the directory) on.
int DoorCommand(int argc, char** argv);

int ShowMail(const std::string& dir, int player);

// `lordsim fscheck`: the LORD directory reached through two paths is put
// through the module's uses of its files; 0 when all hold, 1 when one
// failed (each named, with the setting that usually mends it), 2 when a
// node is in the module and nothing was tested. Leaves no file behind.
int FileSystemCheck(const std::string& dirA, const std::string& dirB);

// Prints the record number of the first player in PLAYER.DAT whom the
// module's DCR.DAT does not show as a visitor today; exit code 1 when every
// player has visited.
int NextPlayer(const std::string& dir);
// The day of the month as the module counts its days (local time).
int TodayOfMonth();
// For each of these PLAYER.DAT names, whether the DCR.DAT bytes `daily` show
// it as a visitor on day `today` (the module takes the first record of a
// name): one pass over `daily` for all of them.
std::vector<bool> VisitedToday(const std::string& daily, const std::vector<std::string>& names, int today);

// Directory of the running executable ("" if unknown).
std::string ExecutableDirectory();

// LORD's backtick colour codes as SGR colours; the text as UTF-8, or with
// its CP437 bytes unchanged for a BBS terminal.
std::string RenderColourCodes(std::string_view text, bool toUtf8 = true);

// Relays a remote visit between the user's terminal (stdin/stdout) and the
// pty master until the child exits or the terminal closes. Returns true if
// the user's side ended first.
bool RelayVisit(int ptyMaster, int childPid);
