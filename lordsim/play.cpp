// `lordsim play`: what LORD does around a module start.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "common/le.h"
#include "door/host_player.h"
#include "lordsim/files.h"
#include "lordsim/lordsim.h"
#include "platform/dosfile.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {
// Runs one visit from start to report. PlayVisit reads the player record, writes the drop file
// from it, starts the module, waits for it, then reads both files again and prints the
// differences; the record and the lines from before the visit stay in memory for that comparison.
// RunLocal gives the module this terminal, RunRemote puts it behind a pseudo-terminal, and both
// return a raw wait status, or -1 when the start failed. The functions outside the unnamed
// namespaces are shared with the other commands.
constexpr int kRemoteBaud = 38400;
constexpr const char* kLogName = "LORDSIM.LOG";

enum class FieldKind { Byte, I16, I32, Text };
// For a number `room` is its size in bytes; for a text it is the most characters it can hold,
// without the length byte.
struct NamedField {
  const char* name;
  std::size_t offset;
  FieldKind kind;
  std::size_t room;
};
// The fields the report shows by name. A changed byte that belongs to none of them is still
// reported, by its offset.
constexpr NamedField kFields[] = {
    {"alias", kAliasOffset, FieldKind::Text, kAliasRoom},
    {"userName", HostField::userName, FieldKind::Text, HostField::userNameRoom},
    {"hitPoints", HostField::hitPoints, FieldKind::I16, 2},
    {"forestFights", HostField::forestFights, FieldKind::I16, 2},
    {"gold", HostField::gold, FieldKind::I32, 4},
    {"bank", HostField::bank, FieldKind::I32, 4},
    {"charm", HostField::charm, FieldKind::I16, 2},
    {"level", HostField::level, FieldKind::I16, 2},
    {"exitFlagA", HostField::exitFlagA, FieldKind::Byte, 1},
    {"experience", HostField::experience, FieldKind::I32, 4},
    {"exitFlagB", HostField::exitFlagB, FieldKind::Byte, 1},
    {"horse", HostField::horse, FieldKind::I16, 2},
    {"weirdEvent", HostField::weirdEvent, FieldKind::I16, 2},
};

std::string FieldText(const uint8_t* rec, const NamedField& f) {
  switch (f.kind) {
    case FieldKind::Byte: return std::to_string(rec[f.offset]);
    case FieldKind::I16: return std::to_string(GetI16(rec + f.offset));
    case FieldKind::I32: return std::to_string(GetI32(rec + f.offset));
    case FieldKind::Text: return "\"" + GetPString(rec + f.offset, f.room) + "\"";
  }
  return "";
}

// Adds a text's length byte: the alias with room for 20 characters takes 21 bytes, offsets 0 to
// 20.
std::size_t FieldWidth(const NamedField& f) { return f.kind == FieldKind::Text ? f.room + 1 : f.room; }
}  // namespace

// Reads the file afresh at each call, so a call after the visit sees what the module wrote. errno
// belongs to the result: 0 after a failure means the file was read but is too short. `player` must
// not be negative, as the cast would make it a huge offset.
bool ReadPlayerRecord(const std::string& dir, int player, uint8_t* rec) {
  std::string bytes;
  if (!ReadWholeFile(dir + "/PLAYER.DAT", bytes)) return false;
  std::size_t at = static_cast<std::size_t>(player) * kHostRecordSize;
  // Record 2 needs three whole records in the file; one cut off at the end counts as absent.
  if (bytes.size() < at + kHostRecordSize) {
    errno = 0;  // read, but no such record
    return false;
  }
  for (std::size_t i = 0; i < kHostRecordSize; ++i) rec[i] = static_cast<uint8_t>(bytes[at + i]);
  return true;
}

// A line's place is its meaning, so an empty last name still takes up its line, and ReportDropFile
// relies on index 3 for the fairy and 4 for the minutes. Without a caller the port and both speeds
// are 0, whatever `v` holds.
std::vector<std::string> DropLines(const DropValues& v, const uint8_t* rec) {
  std::string name = GetPString(rec + HostField::userName, HostField::userNameRoom);
  // Splits at the first blank only: "Mary Ann Lee" becomes "Mary" and "Ann Lee".
  auto blank = name.find(' ');
  std::string first = blank == std::string::npos ? name : name.substr(0, blank);
  std::string last = blank == std::string::npos ? "" : name.substr(blank + 1);
  return {std::to_string(v.record),
          v.ansi ? "3" : "1",
          "RIP NO",
          "FAIRY NO",
          std::to_string(v.minutes),
          GetPString(rec + kAliasOffset, kAliasRoom),
          first,
          last,
          v.caller ? "1" : "0",
          std::to_string(v.caller ? v.baud : 0),
          std::to_string(v.caller ? v.portBaud : 0),
          "FOSSIL",
          "0",
          "CLEAN MODE OFF"};
}

std::vector<std::string> DropLines(const PlayOptions& o, const uint8_t* rec) {
  // The values go in by position, so their order must follow the fields of DropValues. The speed
  // is always passed; the other overload turns it to 0 for a local visit.
  return DropLines(DropValues{static_cast<uint32_t>(o.player), !o.ascii, o.minutes, o.remote, kRemoteBaud, kRemoteBaud},
                   rec);
}


std::string AbsoluteDirectory(const std::string& dir) {
  std::error_code ec;
  // The child changes into this directory before the module gets the path, and a relative one
  // would then be looked up from the wrong place.
  std::string absDir = fs::absolute(dir, ec).lexically_normal().string();
  // Callers append "/" and a file name, so "/srv/lord/" becomes "/srv/lord"; the root keeps its
  // only slash.
  if (absDir.size() > 1 && absDir.back() == '/') absDir.pop_back();
  return absDir;
}

std::string DeedcrProgram(const PlayOptions& o) {
  return o.deedcr.empty() ? ExecutableDirectory() + "/deedcr" : o.deedcr;
}

int WriteDropFile(const std::string& absDir, const std::string& node, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return CreateFileWithBytes(absDir + "/INFO." + node, text);
}

void ExecModule(const std::string& deedcr, const std::string& node, const std::string& absDir) {
  // Held until the module's handlers take them: it unblocks them itself.
  HoldVisitSignals();
  execl(deedcr.c_str(), deedcr.c_str(), node.c_str(), absDir.c_str(), static_cast<char*>(nullptr));
}

namespace {

// LORD's reading of the drop file: lines end in CR LF or LF.
std::vector<std::string> SplitLines(const std::string& bytes) {
  // A CR is dropped only right before an LF. A last line without an end is kept, but nothing is
  // added after a final LF.
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// In the child, before anything else: the signals that end a visit are held
// from here through the exec to the module's handlers (a caller who hangs
// up at once is a carrier loss, not a module killed), and nothing else stays
// blocked (`serve` blocks its signals outside its wait).
void ResetSignalsForChild() {
  // The hold comes first: once the defaults are back, a signal arriving before the exec could end
  // the child.
  HoldOnlyVisitSignals();
  // An exec drops handlers but keeps ignored signals ignored, so the module would otherwise
  // inherit what this process ignores.
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTERM, SIGCHLD}) std::signal(sig, SIG_DFL);
}

// Runs only in a forked child. It leaves through _exit so that the parent's exit handlers and
// buffered output are not run or written a second time. The parent sees 126 (no such directory to
// enter) or 127 (exec failed) as an ordinary exit code, not as a failed start.
[[noreturn]] void ExecDeedcr(const std::string& deedcr, const PlayOptions& o, const std::string& absDir) {
  ResetSignalsForChild();
  if (chdir(absDir.c_str()) != 0) _exit(126);
  ExecModule(deedcr, o.node, absDir);
  std::fprintf(stderr, "lordsim: cannot run %s: %s\n", deedcr.c_str(), std::strerror(errno));
  _exit(127);
}

// Returns the raw wait status, or -1 when there is nothing to wait for. A signal that interrupts
// the wait only starts it again.
int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// After a hang-up the module should leave by itself; one that does not is
// asked to, then made to.
int WaitChildAfterHangUp(pid_t pid) {
  int status = 0;
  // 100 waits of a tenth of a second give the module about 10 seconds to leave by itself; after
  // SIGTERM it gets about 5 more.
  for (int tenth = 0; tenth < 100; ++tenth) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(100000);
  }
  std::fprintf(stderr, "lordsim: deedcr did not leave after the hang-up; sending SIGTERM\n");
  kill(pid, SIGTERM);
  for (int tenth = 0; tenth < 50; ++tenth) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(100000);
  }
  kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this wait may block; it also collects the child, which would
  // otherwise stay a zombie.
  return WaitChild(pid);
}

}  // namespace

int StartOnPty(const std::string& deedcr, const PlayOptions& o, const std::string& absDir, int columns, int rows,
               int errFd, int& master) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  // A serial line passes bytes as they are: no echo, no line editing, no
  // CR/LF translation.
  termios line{};
  cfmakeraw(&line);
  // The same speed as kRemoteBaud, which the drop file of a remote visit names.
  cfsetispeed(&line, B38400);
  cfsetospeed(&line, B38400);
  int slave = -1;
  if (openpty(&master, &slave, nullptr, &line, &ws) != 0) {
    std::fprintf(stderr, "lordsim: openpty: %s\n", std::strerror(errno));
    return -1;
  }
  // Another node's module must not keep this line open.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  pid_t pid = fork();
  if (pid < 0) {
    close(master);
    close(slave);
    // The descriptor is closed, so the caller must not find its old number here and close it
    // again.
    master = -1;
    return -1;
  }
  if (pid == 0) {
    // Only the leader of a session without a terminal can take one. The new session makes that
    // possible, and the next call makes the slave its controlling terminal, so that a hang-up on
    // the line reaches the module as SIGHUP.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    if (errFd >= 0) dup2(errFd, 2);
    // If the slave itself got a number from 0 to 2, closing it would take away a standard stream
    // just set up.
    if (slave > 2) close(slave);
    // A master left open in the child would keep the line up after the parent closes its own.
    close(master);
    ExecDeedcr(deedcr, o, absDir);
  }
  // With the slave open here too, the master would not show the end of the line when the module
  // leaves.
  close(slave);
  return pid;
}

namespace {
int RunLocal(const std::string& deedcr, const PlayOptions& o, const std::string& absDir) {
  // Text still buffered here must appear before the module's own output.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) ExecDeedcr(deedcr, o, absDir);
  // The module owns the terminal now; its Ctrl-C must not end us first.
  auto oldInt = std::signal(SIGINT, SIG_IGN);
  auto oldQuit = std::signal(SIGQUIT, SIG_IGN);
  int status = WaitChild(pid);
  std::signal(SIGINT, oldInt);
  std::signal(SIGQUIT, oldQuit);
  return status;
}

// `logPath` is set only when the module's stderr goes to the log. It stays empty when stderr is
// already redirected or the log cannot be opened, and ReportLog then prints nothing.
int RunRemote(const std::string& deedcr, const PlayOptions& o, const std::string& absDir, std::string& logPath) {
  // The module's own console messages must not land in the caller's screen.
  int logFd = -1;
  if (isatty(2)) {
    logPath = absDir + "/" + kLogName;
    logFd = OpenContained(HostPath(logPath), O_WRONLY, CreateMode::Replace);
    if (logFd < 0) {
      std::fprintf(stderr, "lordsim: cannot write %s (%s); the module's console lines come to this terminal\n",
                   logPath.c_str(), std::strerror(errno));
      logPath.clear();
    }
  }
  winsize ws{};
  // Input that is not a terminal, or a terminal that reports no width, gets 80 by 25.
  if (!isatty(0) || ioctl(0, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) {
    ws.ws_col = 80;
    ws.ws_row = 25;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  int master = -1;
  int pid = StartOnPty(deedcr, o, absDir, ws.ws_col, ws.ws_row, logFd, master);
  if (logFd >= 0) close(logFd);
  if (pid < 0) return -1;
  // When the user's terminal closes, this process must live on to hang up the line, collect the
  // module and report. With SIGPIPE ignored, a write to a closed pipe fails with an error and does
  // not end the process.
  auto oldHup = std::signal(SIGHUP, SIG_IGN);
  auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
  bool userLeft = RelayVisit(master, pid);
  // Closing the master is the hang-up itself, so it has to come before the wait: until then the
  // module has no sign that its caller is gone.
  close(master);
  int status = userLeft ? WaitChildAfterHangUp(pid) : WaitChild(pid);
  std::signal(SIGHUP, oldHup);
  std::signal(SIGPIPE, oldPipe);
  if (userLeft) std::printf("\r\nlordsim: the caller's terminal closed; line hung up\n");
  return status;
}

void ReportExit(int status) {
  // -1 is not a wait status, so it is sorted out before the macros look at it.
  if (status < 0)
    std::printf("deedcr could not be started\n");
  else if (WIFEXITED(status))
    std::printf("deedcr exit code %d\n", WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    std::printf("deedcr killed by signal %d\n", WTERMSIG(status));
}

void ReportDropFile(const std::string& path, const std::string& name, const std::vector<std::string>& written) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) {
    std::printf("%s: not found after the visit\n", name.c_str());
    return;
  }
  std::vector<std::string> lines = SplitLines(bytes);
  // An index past the end gives an empty text, so a file the module cut short can still be
  // reported.
  auto line = [&](std::size_t i) { return i < lines.size() ? lines[i] : std::string(); };
  std::printf("%s read back: minutes left %s, fairy %s (%zu lines)\n", name.c_str(), line(4).c_str(),
              line(3) == "FAIRY YES" ? "YES" : "NO", lines.size());
  for (std::size_t i = 0; i < written.size() || i < lines.size(); ++i) {
    std::string before = i < written.size() ? written[i] : "(none)";
    std::string after = i < lines.size() ? lines[i] : "(none)";
    if (before != after)
      std::printf("  line %zu: \"%s\" -> \"%s\"\n", i + 1, before.c_str(), after.c_str());
  }
}

void ReportRecord(const PlayOptions& o, const uint8_t* before) {
  uint8_t after[kHostRecordSize];
  if (!ReadPlayerRecord(o.dir, o.player, after)) {
    std::printf("PLAYER.DAT record %d: missing after the visit\n", o.player);
    return;
  }
  std::printf("PLAYER.DAT record %d:\n", o.player);
  // Marks the bytes that belong to a named field, so that the loop over the whole record lists
  // only the rest.
  bool covered[kHostRecordSize] = {};
  int changes = 0;
  for (const NamedField& f : kFields) {
    for (std::size_t i = 0; i < FieldWidth(f); ++i) covered[f.offset + i] = true;
    std::string was = FieldText(before, f), now = FieldText(after, f);
    if (was != now) {
      std::printf("  %s: %s -> %s\n", f.name, was.c_str(), now.c_str());
      ++changes;
    }
  }
  std::string others;
  for (std::size_t i = 0; i < kHostRecordSize; ++i) {
    if (!covered[i] && before[i] != after[i]) others += " " + std::to_string(i);
  }
  if (!others.empty()) {
    std::printf("  other bytes changed at offsets:%s\n", others.c_str());
    // All the other bytes together count as one change; the number matters only for telling none
    // from some.
    ++changes;
  }
  if (changes == 0) std::printf("  no change\n");
}

void ReportLog(const std::string& logPath) {
  std::string bytes;
  if (logPath.empty() || !ReadWholeFile(logPath, bytes) || bytes.empty()) return;
  std::printf("deedcr console messages (%s):\n%s", logPath.c_str(), bytes.c_str());
  if (bytes.back() != '\n') std::printf("\n");
}
}  // namespace

int PlayVisit(const PlayOptions& o) {
  std::string absDir = AbsoluteDirectory(o.dir);
  uint8_t before[kHostRecordSize];
  // Comes before the drop file, because its lines are made from this record.
  if (!ReadPlayerRecord(o.dir, o.player, before)) {
    // errno is looked at before another call can change it; 0 is ReadPlayerRecord's sign for a
    // record that is not there.
    if (errno == 0)
      std::fprintf(stderr, "lordsim: %s/PLAYER.DAT has no record %d\n", o.dir.c_str(), o.player);
    else if (errno == ENOENT && !FileExists(o.dir + "/PLAYER.DAT"))
      std::fprintf(stderr, "lordsim: %s has no PLAYER.DAT (lordsim init %s makes one)\n", o.dir.c_str(), o.dir.c_str());
    else
      std::fprintf(stderr, "lordsim: cannot read %s/PLAYER.DAT: %s\n", o.dir.c_str(), std::strerror(errno));
    return 1;
  }
  std::string deedcr = DeedcrProgram(o);
  // Checked before anything is written, so a wrong path leaves the LORD directory as it was.
  if (access(deedcr.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "lordsim: %s is not an executable program\n", deedcr.c_str());
    return 1;
  }
  std::vector<std::string> lines = DropLines(o, before);
  std::string dropName = "INFO." + o.node;
  std::string dropPath = absDir + "/" + dropName;
  if (int e = WriteDropFile(absDir, o.node, lines)) {
    std::fprintf(stderr, "lordsim: cannot write %s (DOS error %d)\n", dropPath.c_str(), e);
    return 1;
  }

  std::string logPath;
  int status = o.remote ? RunRemote(deedcr, o, absDir, logPath) : RunLocal(deedcr, o, absDir);

  // The reset ends a colour the module may have left on. The reports follow even when the module
  // did not start.
  std::printf("\x1b[0m\n--- lordsim: after the visit of player %d on node %s ---\n", o.player, o.node.c_str());
  ReportExit(status);
  ReportDropFile(dropPath, dropName, lines);
  ReportRecord(o, before);
  ReportLog(logPath);
  std::fflush(stdout);
  if (status < 0) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's way of showing a death by signal: SIGTERM, 15, gives 143.
  return 128 + WTERMSIG(status);
}
