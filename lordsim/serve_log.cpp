#include "lordsim/serve_log.h"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace {
// Bytes a stream keeps waiting for its reader; once full, lines are dropped
// until half of it has gone out.
constexpr std::size_t kBacklog = 1 << 20;

struct Writer {
  int fd = -1;
  std::mutex mutex;
  std::condition_variable wake, drained;
  std::deque<std::string> waiting;
  std::size_t bytes = 0;  // waiting, and being written
  uint64_t dropped = 0;
  bool writing = false;
  std::mutex* turns = nullptr;  // shared with the other stream's writer when both are one file
};
// Never freed: a writer may still be inside a write when the process ends.
Writer* writers[2] = {nullptr, nullptr};

int FdOf(LogStream s) { return s == LogStream::Out ? STDOUT_FILENO : STDERR_FILENO; }

std::string DroppedNote(uint64_t n) {
  return "lordsim serve: " + std::to_string(n) + (n == 1 ? " log line" : " log lines") +
         " dropped: nobody read the log\n";
}

void WriteAll(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    ssize_t put = ::write(fd, text.data() + at, text.size() - at);
    if (put > 0) {
      at += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EAGAIN) {
      // Handed to us non-blocking: wait here, in this thread only.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else if (!(put < 0 && errno == EINTR)) {
      return;  // closed (EPIPE) or broken: nobody will read it
    }
  }
}

void Queue(Writer& w, std::string text) {
  w.bytes += text.size();
  w.waiting.push_back(std::move(text));
}

void Run(Writer& w) {
  std::unique_lock lock(w.mutex);
  for (;;) {
    if (w.waiting.empty() && w.dropped > 0) {
      Queue(w, DroppedNote(w.dropped));
      w.dropped = 0;
    }
    if (w.waiting.empty()) {
      w.drained.notify_all();
      w.wake.wait(lock);
      continue;
    }
    std::string text;
    while (!w.waiting.empty() && text.size() < 65536) {
      text += w.waiting.front();
      w.waiting.pop_front();
    }
    w.writing = true;
    lock.unlock();
    {
      std::unique_lock<std::mutex> turn;
      if (w.turns) turn = std::unique_lock(*w.turns);
      WriteAll(w.fd, text);
    }
    lock.lock();
    w.writing = false;
    w.bytes -= text.size();
  }
}

// Whether standard output and standard error are one file (serve ... 2>&1):
// two writes into one pipe at once may each be cut where the pipe is full,
// with the other's bytes in between, so the writers then take turns.
bool OneFileForBoth() {
  struct stat out {}, err {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
         out.st_ino == err.st_ino;
}
}  // namespace

void StartServeLog() {
  // The writers take none of serve's signals: those wait for its poll.
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &was);
  std::mutex* turns = OneFileForBoth() ? new std::mutex : nullptr;
  for (LogStream s : {LogStream::Out, LogStream::Err}) {
    Writer* w = new Writer;
    w->fd = FdOf(s);
    w->turns = turns;
    writers[static_cast<int>(s)] = w;
    std::thread([w] { Run(*w); }).detach();
  }
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

void LogLine(LogStream stream, const std::string& line) {
  Writer* w = writers[static_cast<int>(stream)];
  if (w == nullptr) {
    WriteAll(FdOf(stream), line + "\n");
    return;
  }
  std::lock_guard lock(w->mutex);
  const std::size_t room = w->dropped > 0 ? kBacklog / 2 : kBacklog;
  if (w->bytes + line.size() + 1 > room) {
    ++w->dropped;
    return;
  }
  if (w->dropped > 0) {
    Queue(*w, DroppedNote(w->dropped));
    w->dropped = 0;
  }
  Queue(*w, line + "\n");
  w->wake.notify_one();
}

void FinishServeLog(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (Writer* w : writers) {
    if (w == nullptr) continue;
    std::unique_lock lock(w->mutex);
    w->wake.notify_one();
    w->drained.wait_until(lock, until, [w] { return w->waiting.empty() && !w->writing && w->dropped == 0; });
  }
}
