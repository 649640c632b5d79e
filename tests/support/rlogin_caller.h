// A caller that comes to lordsim serve over rlogin, as a BBS's rlogin
// client sends its user: a plain socket, the handshake, then keys.
#pragma once

#include <string>

class RloginCaller {
 public:
  // The handshake of RFC 1282 as a door server's BBS sends it: the BBS's
  // password, "[TAG]name", "terminal/speed".
  static std::string Handshake(const std::string& password, const std::string& user, const std::string& terminal);

  // Connects to the port on 127.0.0.1 (or ::1) and sends `hello` as it is
  // (the handshake, a part of one, or nothing).
  RloginCaller(int port, const std::string& hello, bool ipv6 = false);
  ~RloginCaller();
  RloginCaller(const RloginCaller&) = delete;
  RloginCaller& operator=(const RloginCaller&) = delete;

  bool connected() const { return fd_ >= 0 && connected_; }
  // Bytes as they are; false when the server has closed the line.
  bool Send(const std::string& bytes);
  void Drain(int timeoutMs);
  // Reads until `text` shows in what came after `from` (true), the line
  // closes or the time is up.
  bool WaitFor(const std::string& text, int timeoutMs = 15000, std::size_t from = 0);
  bool WaitForClose(int timeoutMs = 15000);
  // As PtyProcess::Wait for the scripted caller: 0 once the server has
  // closed the line, -1 while it is open.
  int Wait(int timeoutMs);
  void Close();
  const std::string& output() const { return output_; }  // everything received
  bool closedByServer() const { return eof_; }
  int fd() const { return fd_; }  // for a poll over many callers

 private:
  int fd_ = -1;
  bool connected_ = false, eof_ = false;
  std::string output_;
};

// Microseconds on the monotonic clock.
long long MonotonicMicros();
