// A real program on a pseudo-terminal, as a BBS runs a door: the pty is its
// standard input and output; the test reads what the caller would see and
// types the caller's keys.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class PtyProcess {
 public:
  // Starts `argv[0]` with the pty as stdin/stdout; stderr goes to a pipe of
  // its own (the BBS log). `env` entries ("NAME=value") are added. The
  // descriptors in `passFds` are handed over as 3, 4, ... in that order (a
  // caller's line that is not the pty).
  PtyProcess(const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::string>& env = {}, const std::vector<int>& passFds = {});
  // The caller on a socket instead, the way a BBS passes one to a door:
  // the program's end of a socket pair at descriptor `socketAt` (above 2),
  // or, with kLineLater, no line until Attach() gives one (a socket the
  // program connected to). Standard input and output are /dev/null.
  static constexpr int kLineLater = -2;
  PtyProcess(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env,
             int socketAt);
  // The caller's end of the line from now on (taken over, closed at the
  // end). A pty the program started on stays open, unread, as a BBS that
  // listens for the door leaves it; PtyOutput() tells what reached it.
  void Attach(int fd);
  std::string PtyOutput();
  // False once no process holds that pty open any more (a BBS on the pty's
  // master then takes the door for ended and hangs it up).
  bool PtyHeldOpen();
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  void Send(const std::string& keys);
  // Reads until `text` has appeared in the output since the start (true) or
  // the timeout passes or the program ends (false).
  bool WaitFor(const std::string& text, int timeoutMs = 10000);
  // Reads whatever arrives within the time.
  void Drain(int timeoutMs);
  // Closes the pty master: the caller hangs up.
  void HangUp();
  void Signal(int sig);
  // Waits for the end; returns the exit code, 128+signal, or -1 on timeout.
  int Wait(int timeoutMs = 20000);

  const std::string& output() const { return output_; }  // raw bytes the caller got
  const std::string& errors();                            // what went to stderr
  pid_t pid() const { return pid_; }
  // CPU time the program used (user + system), once it has ended.
  long cpuMicros() const { return cpuMicros_; }

 private:
  int master_ = -1;
  int idlePty_ = -1;
  int errFd_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
  std::string output_;
  std::string errors_;
  long cpuMicros_ = -1;
  bool Reap(int options);
  void ReadSome(int timeoutMs);
};
