/*
 * Plays a remote caller over one loopback TCP connection and collects what the server sends.
 * Construction connects and may send the opening bytes; the waits then call Drain in 20 ms slices,
 * which appends to output_ and sets eof_ when the line ends. Nothing is read between these calls,
 * as no thread runs behind them.
 */
#include "tests/support/rlogin_caller.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

long long MonotonicMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

std::string RloginCaller::Handshake(const std::string& password, const std::string& user,
                                    const std::string& terminal) {
  // The leading NUL is built as a one-character string, since a "\0" literal would convert to an
  // empty one. Password p, user u and terminal t give seven bytes: 0 p 0 u 0 t 0.
  return std::string(1, '\0') + password + '\0' + user + '\0' + terminal + '\0';
}

RloginCaller::RloginCaller(int port, const std::string& hello, bool ipv6) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (ipv6) {
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(static_cast<uint16_t>(port));
    at.sin6_addr = in6addr_loopback;
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  } else {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  if (connected_ && !hello.empty()) Send(hello);
}

RloginCaller::~RloginCaller() { Close(); }

bool RloginCaller::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // send may take part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
    // closed peer into a false return instead of a SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

void RloginCaller::Drain(int timeoutMs) {
  if (fd_ < 0 || eof_) return;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      output_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // An empty socket or an interrupted call leaves the line open; 0 or another error, such as a
    // reset, ends it.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) eof_ = true;
    return;
  }
}

bool RloginCaller::WaitFor(const std::string& text, int timeoutMs, std::size_t from) {
  long long end = MonotonicMicros() + timeoutMs * 1000LL;
  // Searched before the end check, so text that arrived together with the close is still found.
  while (output_.find(text, from) == std::string::npos) {
    if (eof_ || fd_ < 0 || MonotonicMicros() >= end) return false;
    Drain(20);
  }
  return true;
}

bool RloginCaller::WaitForClose(int timeoutMs) {
  long long end = MonotonicMicros() + timeoutMs * 1000LL;
  while (!eof_ && fd_ >= 0 && MonotonicMicros() < end) Drain(20);
  return eof_;
}

int RloginCaller::Wait(int timeoutMs) {
  if (!eof_ && timeoutMs > 0) WaitForClose(timeoutMs);
  return eof_ ? 0 : -1;
}

void RloginCaller::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
