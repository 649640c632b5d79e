// `lordsim fscheck DIR_A DIR_B`: one LORD directory reached by two paths
// (two mounts of one share, or two machines' mounts brought together on one
// machine) is put through what the module asks of its files, with the
// module's own file layer: a record written under a lock through one path
// must be read under the lock through the other, a file grown under the
// whole-file lock must show its new size there, a file renamed into place
// must open there with its new bytes, and appends from both sides at once
// must all be kept. Each check runs both ways round, after the other side
// has just read the file, so that whatever that side keeps cached is put to
// the test.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/le.h"
#include "game/records/daily_record.h"
#include "lordsim/lordsim.h"
#include "platform/dosfile.h"
#include "platform/node_mark.h"

namespace {
constexpr std::size_t kRecord = kDailyRecordSize;  // DCR.DAT's record
constexpr int kTries = 20;
constexpr int kAppendsPerSide = 50;

struct Side {
  std::string dir;
  const char* label;  // "A" or "B"
  std::string Path(const std::string& name) const { return dir + "/" + name; }
};

struct Check {
  const char* what;
  const char* mend;
  int tries = 0;
  int failed = 0;
  std::string first;  // what the first failure looked like
  void Fail(const std::string& how) {
    ++failed;
    if (first.empty()) first = how;
  }
};

// The check's files, by name (its four checks' and the two probes of
// SameDirectory); removed through both paths at the end and on a signal
// (the paths are kept as C strings for the handler).
constexpr int kFiles = 4;
constexpr int kProbes = 2;
char filePaths[2 * (kFiles + kProbes)][4096];
int filePathCount = 0;

void RemoveFiles() {
  for (int i = 0; i < filePathCount; ++i) ::unlink(filePaths[i]);
}

void OnSignal(int sig) {
  RemoveFiles();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string Named(const std::string& kind) { return "FSCHECK." + std::to_string(::getpid()) + "." + kind; }

void Register(const Side& a, const Side& b, const std::string& name) {
  for (const Side* s : {&a, &b}) {
    const std::string p = s->Path(name);
    if (filePathCount < 2 * (kFiles + kProbes) && p.size() < sizeof filePaths[0])
      std::memcpy(filePaths[filePathCount++], p.c_str(), p.size() + 1);
  }
}

// A record that says which try (and side) wrote it, in every byte.
std::string Pattern(uint32_t tag) {
  std::string r(kRecord, '\0');
  auto* b = reinterpret_cast<uint8_t*>(r.data());
  PutI32(b, static_cast<int32_t>(tag));
  for (std::size_t i = 4; i < kRecord; ++i) b[i] = static_cast<uint8_t>(tag * 31 + i);
  return r;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint32_t TagOf(const std::string& record) { return static_cast<uint32_t>(GetI32(Bytes(record))); }

std::string Error(const char* doing, const Side& s, int dosError) {
  return std::string(doing) + " through " + s.label + " failed with error " + std::to_string(dosError);
}

// Reads record `n` through `s`, under a shared lock on it when `locked`.
int ReadRecord(const Side& s, const std::string& name, uint32_t n, bool locked, std::string& out) {
  RecordFile f;
  if (int e = f.Open(s.Path(name), FileAccess::ReadOnly, kRecord)) return e;
  if (locked)
    if (int e = f.LockRecords(n, 1, false)) return e;
  out.assign(kRecord, '\0');
  int e = f.Seek(n);
  if (e == 0) e = f.Read(reinterpret_cast<uint8_t*>(out.data()));
  if (locked) f.Unlock(n, 1);
  return e;
}

// The module's locked add: the record count taken under the whole-file
// lock, the record written behind it.
int AppendLocked(const Side& s, const std::string& name, const std::string& record) {
  RecordFile f;
  if (int e = f.Open(s.Path(name), FileAccess::ReadWrite, kRecord)) return e;
  if (int e = f.LockRecords(0, 0, true)) return e;
  int e = f.Seek(f.RecordCount());
  if (e == 0) e = f.Write(Bytes(record));
  f.Unlock(0, 0);
  return e;
}

// How long a locked write of one record takes (open, lock, write, let go,
// close), in milliseconds: the cost each purchase and new caller pays.
std::vector<double> lockedWriteMs;

void RecordUnderLock(const Side& a, const Side& b, const std::string& name, Check& c) {
  if (int e = CreateFileWithBytes(a.Path(name), std::string(2 * kRecord, '\0'))) {
    c.Fail(Error("making the file", a, e));
    return;
  }
  for (int t = 0; t < kTries; ++t, ++c.tries) {
    const Side& writer = t % 2 ? b : a;
    const Side& reader = t % 2 ? a : b;
    std::string seen;
    ReadRecord(reader, name, 1, false, seen);  // what the reader may keep cached
    const std::string record = Pattern(static_cast<uint32_t>(t + 1));
    const auto started = std::chrono::steady_clock::now();
    RecordFile f;
    int e = f.Open(writer.Path(name), FileAccess::ReadWrite, kRecord);
    if (e == 0) e = f.LockRecords(1, 1, true);
    if (e == 0) e = f.Seek(1);
    if (e == 0) e = f.Write(Bytes(record));
    f.Unlock(1, 1);
    f.Close();
    lockedWriteMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (e) {
      c.Fail(Error("writing", writer, e));
      continue;
    }
    if (int r = ReadRecord(reader, name, 1, true, seen)) c.Fail(Error("reading", reader, r));
    else if (seen != record)
      c.Fail(std::string("written through ") + writer.label + ", read through " + reader.label + " as " +
             (TagOf(seen) == static_cast<uint32_t>(t) ? "it was before" : "other bytes"));
  }
}

void GrownUnderLock(const Side& a, const Side& b, const std::string& name, Check& c) {
  if (int e = CreateFileWithBytes(a.Path(name), "")) {
    c.Fail(Error("making the file", a, e));
    return;
  }
  for (int t = 0; t < kTries; ++t, ++c.tries) {
    const Side& grower = t % 2 ? b : a;
    const Side& watcher = t % 2 ? a : b;
    {
      RecordFile f;
      if (f.Open(watcher.Path(name), FileAccess::ReadOnly, kRecord) == 0) f.RecordCount();
    }
    const std::string record = Pattern(static_cast<uint32_t>(1000 + t));
    if (int e = AppendLocked(grower, name, record)) {
      c.Fail(Error("growing the file", grower, e));
      continue;
    }
    RecordFile f;
    int e = f.Open(watcher.Path(name), FileAccess::ReadOnly, kRecord);
    if (e == 0) e = f.LockRecords(0, 0, false);
    if (e) {
      c.Fail(Error("locking the file", watcher, e));
      continue;
    }
    const uint32_t count = f.RecordCount();
    std::string last(kRecord, '\0');
    int r = count == 0 ? 0 : f.Seek(count - 1);
    if (r == 0 && count > 0) r = f.Read(reinterpret_cast<uint8_t*>(last.data()));
    f.Unlock(0, 0);
    if (count != static_cast<uint32_t>(t + 1))
      c.Fail(std::string("grown to ") + std::to_string(t + 1) + " records through " + grower.label + ", " +
             std::to_string(count) + " seen through " + watcher.label);
    else if (r != 0 || last != record)
      c.Fail(std::string("the record added through ") + grower.label + " read through " + watcher.label + " as other bytes");
  }
}

void RenamedIntoPlace(const Side& a, const Side& b, const std::string& name, Check& c) {
  for (int t = 0; t < kTries; ++t, ++c.tries) {
    const Side& writer = t % 2 ? b : a;
    const Side& opener = t % 2 ? a : b;
    std::string seen;
    // Every other time the name is new to the opener: it has just looked
    // for it and not found it (what WeeklyCheck meets on a new day's file).
    if (t % 4 >= 2) ::unlink(writer.Path(name).c_str());
    ReadRecord(opener, name, 0, false, seen);
    const std::string record = Pattern(static_cast<uint32_t>(2000 + t));
    if (int e = CreateFileWithBytes(writer.Path(name), record)) {
      c.Fail(Error("renaming the file into place", writer, e));
      continue;
    }
    if (int r = ReadRecord(opener, name, 0, false, seen))
      c.Fail(std::string("renamed into place through ") + writer.label + ", opening it through " + opener.label +
             " failed with error " + std::to_string(r));
    else if (seen != record)
      c.Fail(std::string("renamed into place through ") + writer.label + ", read through " + opener.label +
             " with the bytes it had before");
  }
}

// Both sides add records at once, each under the whole-file lock; then the
// file is read through each path (one try each): every record must be
// there once.
void AppendsAtOnce(const Side& a, const Side& b, const std::string& name, Check& c) {
  if (int e = CreateFileWithBytes(a.Path(name), "")) {
    c.Fail(Error("making the file", a, e));
    return;
  }
  int gate[2];
  if (::pipe(gate) != 0) {
    c.Fail("no pipe to start the two sides together");
    return;
  }
  std::string childFailure;
  std::vector<std::pair<pid_t, const Side*>> children;
  for (int s = 0; s < 2; ++s) {
    const Side& side = s ? b : a;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char go;
      while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
      }
      int failures = 0;
      for (int k = 0; k < kAppendsPerSide; ++k)
        if (AppendLocked(side, name, Pattern(static_cast<uint32_t>(10000 * (s + 1) + k))) != 0) ++failures;
      ::_exit(failures ? 1 : 0);
    }
    if (pid > 0) children.emplace_back(pid, &side);
    else childFailure = "could not start both sides; ";
  }
  ::close(gate[0]);
  ::close(gate[1]);  // both start now
  for (auto& [pid, side] : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      childFailure += std::string("adding records through ") + side->label + " failed; ";
  }
  constexpr int kWanted = 2 * kAppendsPerSide;
  for (const Side* s : {&a, &b}) {
    ++c.tries;
    RecordFile f;
    if (int e = f.Open(s->Path(name), FileAccess::ReadOnly, kRecord)) {
      c.Fail(childFailure + Error("reading the records", *s, e));
      continue;
    }
    f.LockRecords(0, 0, false);
    std::set<uint32_t> kept;
    std::string rec(kRecord, '\0');
    const uint32_t count = f.RecordCount();
    for (uint32_t n = 0; n < count && f.Read(reinterpret_cast<uint8_t*>(rec.data())) == 0; ++n) {
      const uint32_t tag = TagOf(rec);
      if (rec == Pattern(tag)) kept.insert(tag);
    }
    f.Unlock(0, 0);
    const int lost = kWanted - static_cast<int>(kept.size());
    if (lost > 0 || count != static_cast<uint32_t>(kWanted) || !childFailure.empty())
      c.Fail(childFailure + std::to_string(lost) + " of " + std::to_string(kWanted) + " records lost, " +
             std::to_string(count) + " in the file as seen through " + s->label);
  }
}
// Two paths given by mistake to two directories would fail every check, and
// the settings offered would be the wrong remedy: first a file made through
// one path must be seen through the other, both ways round. A new name may
// take a moment to show through a client that caches names found missing,
// so it is looked up anew for up to kSameWithinMs. Returns 0, or prints why
// not (nothing else is tested) and returns 1.
constexpr int kSameWithinMs = 2000;

int SameDirectory(const Side& a, const Side& b, const std::string names[kProbes]) {
  const uint32_t token = static_cast<uint32_t>(::getpid()) ^
                         static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int k = 0; k < kProbes; ++k) {
    const Side& maker = k ? b : a;
    const Side& seer = k ? a : b;
    const std::string probe = Pattern(token + static_cast<uint32_t>(k));
    if (int e = CreateFileWithBytes(maker.Path(names[k]), probe)) {
      std::fprintf(stderr, "lordsim: fscheck: cannot make a file in %s (error %d); nothing was tested\n",
                   maker.dir.c_str(), e);
      return 1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSameWithinMs);
    std::string seen;
    while (ReadRecord(seer, names[k], 0, false, seen) != 0 || seen != probe) {
      if (std::chrono::steady_clock::now() >= until) {
        std::fprintf(stderr,
                     "lordsim: fscheck: %s and %s do not look like the same LORD directory: a file made in %s was "
                     "not seen in %s within %d s; give two paths to one directory (nothing was tested)\n",
                     a.dir.c_str(), b.dir.c_str(), maker.dir.c_str(), seer.dir.c_str(), kSameWithinMs / 1000);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return 0;
}
}  // namespace

int FileSystemCheck(const std::string& dirA, const std::string& dirB) {
  // A wrong path is named as such: no directory there is nothing to make
  // with init, it is a typing slip or a mount that is not up.
  for (const std::string& dir : {dirA, dirB}) {
    struct stat st {};
    const bool found = ::stat(dir.c_str(), &st) == 0;
    if (found && S_ISDIR(st.st_mode)) continue;
    const char* why = found ? "not a directory" : errno == ENOENT ? "no such directory" : std::strerror(errno);
    std::fprintf(stderr, "lordsim: fscheck: %s: %s (give two paths to one LORD directory); nothing was tested\n",
                 dir.c_str(), why);
    return 1;
  }
  // Through either path (a node on the other machine holds its mark there);
  // one directory reached twice names each node once.
  std::set<std::string> marks;
  for (const std::string& dir : {dirA, dirB})
    for (const std::string& name : NodesInModule(dir)) marks.insert(name);
  std::string held;
  for (const std::string& name : marks) held += (held.empty() ? "" : " ") + name;
  if (!held.empty()) {
    std::fprintf(stderr,
                 "lordsim: fscheck: a node is in the module (%s held): run it while no node plays; nothing was tested\n",
                 held.c_str());
    return 2;
  }
  // Locks are waited for as a node waits for them (in slices, a hook
  // between them), not in one blocking call.
  SetLockWaitHook([] {});
  const Side a{dirA, "A"}, b{dirB, "B"};
  const std::string names[kFiles] = {Named("REC"), Named("GRO"), Named("REN"), Named("APP")};
  for (const std::string& n : names) Register(a, b, n);
  const std::string probes[kProbes] = {Named("PRA"), Named("PRB")};
  for (const std::string& n : probes) Register(a, b, n);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, OnSignal);
  if (SameDirectory(a, b, probes) != 0) {
    RemoveFiles();
    return 1;
  }

  Check checks[kFiles] = {
      {"a record written under a lock through one path, read under the lock through the other",
       "the volume's read caches off (GlusterFS: performance.quick-read, io-cache, read-ahead, stat-prefetch and "
       "open-behind off, mount with direct-io-mode=enable; NFS: mount with noac or actimeo=0; SMB: cache=none)"},
      {"a file grown under the whole-file lock through one path, its size seen through the other",
       "sizes taken from the server (GlusterFS: performance.write-behind and stat-prefetch off, mount with "
       "attribute-timeout=0; NFS: noac; SMB: cache=none, actimeo=0)"},
      {"a file renamed into place through one path, opened through the other",
       "names looked up anew (GlusterFS: performance.nl-cache, readdir-ahead, parallel-readdir and quick-read off, "
       "mount with entry-timeout=0,negative-timeout=0; NFS: lookupcache=none)"},
      {"records appended under the whole-file lock from both paths at once, every one kept",
       "writes sent at once (GlusterFS: performance.write-behind off, mount with direct-io-mode=enable; NFS: noac; "
       "SMB: cache=none)"},
  };
  RecordUnderLock(a, b, names[0], checks[0]);
  GrownUnderLock(a, b, names[1], checks[1]);
  RenamedIntoPlace(a, b, names[2], checks[2]);
  AppendsAtOnce(a, b, names[3], checks[3]);
  RemoveFiles();

  int failed = 0;
  std::printf("A: %s\nB: %s\n", dirA.c_str(), dirB.c_str());
  for (const Check& c : checks) {
    if (c.failed == 0) {
      std::printf("ok      %s\n", c.what);
      continue;
    }
    ++failed;
    std::printf("FAILED  %s: %d of %d tries; first: %s\n        usually mended by %s\n", c.what, c.failed, c.tries,
                c.first.c_str(), c.mend);
  }
  if (!lockedWriteMs.empty()) {
    std::sort(lockedWriteMs.begin(), lockedWriteMs.end());
    std::printf("a locked write of one record: %.3f ms (median of %zu)\n", lockedWriteMs[lockedWriteMs.size() / 2],
                lockedWriteMs.size());
  }
  if (failed)
    std::printf("fscheck: %d of %d checks failed: nodes on these paths would lose or cross records\n", failed, kFiles);
  else
    std::printf("fscheck: all %d checks hold\n", kFiles);
  return failed ? 1 : 0;
}
