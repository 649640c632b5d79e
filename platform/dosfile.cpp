#include "platform/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/linux_clock.h"
#include "platform/linux_sched.h"
#include "platform/linux_signals.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace {
FileFaultHook faultHook = nullptr;
LockWaitHook lockWaitHook = nullptr;

// How often a blocked lock wait looks at the line and the keyboard.
constexpr long kLockWaitSliceNs = 10 * 1000 * 1000;

// How long a busy lock is tried again without sleeping before it is waited
// for in the kernel, and how often. A holder keeps the lock some tens of
// microseconds; a waiter put to sleep is run again only when the scheduler
// gets to it, which on a busy machine is often milliseconds later: most
// nodes have just scanned a file then and are behind in their share of the
// processor. Bounded, so the line and the keys are looked at soon after.
constexpr uint64_t kLockSpinNs = 200 * 1000;
constexpr uint64_t kLockSpinTryNs = 2 * 1000;

int Fault(const char* op, const std::string& path) { return faultHook ? faultHook(op, path) : 0; }

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `part` without regard to case.
std::string MatchCase(const std::string& dir, const std::string& part) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return part;
  std::string found = part;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, part.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

ssize_t FullRead(int fd, uint8_t* buf, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, n - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

int FullWrite(int fd, const uint8_t* buf, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = at >= 0 ? ::pwrite(fd, buf + done, n - done, at + static_cast<off_t>(done))
                        : ::write(fd, buf + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return errno ? errno : EIO;
    done += static_cast<std::size_t>(r);
  }
  return 0;
}
// The resolved directory a host path names its file in ("" when it cannot be resolved).
std::string ResolvedDirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char real[PATH_MAX];
  return ::realpath(dir.c_str(), real) ? std::string(real) : std::string();
}

// True when the file open on `fd` is the one `path` names and lies in the
// directory of `path` (or below it): either the name itself, or a link that
// resolves inside. Identity is checked on the open file, so a link swapped
// between the open and the check is caught too.
bool OpenedInside(int fd, const std::string& path) {
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0) return false;
  if (::lstat(path.c_str(), &named) == 0 && !S_ISLNK(named.st_mode))
    return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return false;
  const std::string dir = ResolvedDirectoryOf(path);
  const std::string target = real;
  if (dir.empty()) return false;
  if (dir != "/" && (target.size() <= dir.size() + 1 || target.compare(0, dir.size(), dir) != 0 || target[dir.size()] != '/'))
    return false;
  struct stat resolved;
  return ::stat(real, &resolved) == 0 && resolved.st_dev == opened.st_dev && resolved.st_ino == opened.st_ino;
}

// The size as the file holds it now: a network file system (FUSE, NFS) is
// asked anew instead of answering from the attributes it keeps, so that a
// record another machine added under the lock is counted.
bool FileSizeNow(int fd, uint64_t& size) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) == 0 && (sx.stx_mask & STATX_SIZE)) {
    size = sx.stx_size;
    return true;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// File systems shared between machines, whose kernel page cache may hold
// bytes another machine has since written (FUSE: GlusterFS and the like).
bool SharedBetweenMachines(int fd) {
  struct statfs sf {};
  if (::fstatfs(fd, &sf) != 0) return false;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case FUSE_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case OCFS2_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case 0x01161970:  // GFS2
      return true;
    default:
      return false;
  }
}

// What the kernel keeps of the locked bytes, let go once the lock is held
// on a file system shared between machines (LockOrWait asks which once per
// lock): they are read again from the server then, where another machine's
// write under the lock has gone. (A local file system's cache is the file
// itself: nothing to let go.)
// Only whole pages are let go, so the range is widened to the pages that
// hold any locked byte.
void DropCachedBytes(int fd, const struct flock& fl) {
  static const off_t page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
  const off_t start = fl.l_start / page * page;
  const off_t len = fl.l_len == 0 ? 0 : (fl.l_start + fl.l_len + page - 1) / page * page - start;
  ::posix_fadvise(fd, start, len, POSIX_FADV_DONTNEED);
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
}  // namespace

int OpenContained(const std::string& hostPath, int flags, CreateMode how, unsigned mode) {
  const int base = (flags & (O_ACCMODE | O_APPEND)) | O_CLOEXEC | O_NOCTTY;
  // A name may be removed or renamed over by another node between the open
  // and the checks: looked at again a few times before it counts.
  constexpr int kAttempts = 8;
  int failed = ENOENT;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (how != CreateMode::Existing) {
      // O_EXCL never follows a link, dangling or not: a file is only ever
      // created under its own name.
      int fd = ::open(hostPath.c_str(), base | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
      if (fd >= 0 || errno != EEXIST) return fd;
    }
    // Non-blocking, so that a FIFO put in a file's place cannot hold the open.
    int fd = ::open(hostPath.c_str(), base | O_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT && IsLink(hostPath)) {
        // A dangling link: missing to a reader, never a place to create a file.
        errno = how == CreateMode::Existing ? ENOENT : EACCES;
        return -1;
      }
      if (err == ENOENT && how != CreateMode::Existing) {
        failed = ENOENT;
        continue;  // removed meanwhile: create it
      }
      errno = err;
      return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    if (!OpenedInside(fd, hostPath)) {
      // A link leading out, or a name that now names another file (a new
      // one renamed over it since the open): the latter is opened again.
      ::close(fd);
      failed = EACCES;
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (how == CreateMode::Replace && ::ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return -1;
    }
    return fd;
  }
  errno = failed;
  return -1;
}

int DosErrorFor(int err, int fallback) {
  switch (err) {
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EMFILE:
    case ENFILE: return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kDosAccessDenied;
    case EBADF: return kDosFileNotOpen;
    default: return fallback;
  }
}

void SetFileFaultHook(FileFaultHook hook) {
  faultHook = hook;
  fileFaultHookSet = hook != nullptr;
}

int FileFault(const char* operation, const std::string& hostPath) { return Fault(operation, hostPath); }

std::string HostPath(const std::string& dosName) {
  std::string name = dosName;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || Exists(name)) return name;
  // Walk the parts, matching each missing one without regard to case.
  std::string built;
  std::size_t i = 0;
  if (name[0] == '/') {
    built = "/";
    i = 1;
  }
  while (i <= name.size()) {
    std::size_t slash = name.find('/', i);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(i, slash - i);
    if (!part.empty()) {
      std::string candidate = built + part;
      if (!Exists(candidate)) candidate = built + MatchCase(built, part);
      built = candidate;
      if (slash < name.size()) built += '/';
    }
    i = slash + 1;
  }
  return built;
}

int RecordFile::Open(const std::string& dosName, FileAccess access, std::size_t recSize) {
  Close();
  name = HostPath(dosName);
  recordSize = recSize;
  position = 0;
  if (int e = Fault("open", name)) return DosErrorFor(e, kDosFileNotFound);
  int flags = access == FileAccess::ReadOnly ? O_RDONLY : access == FileAccess::WriteOnly ? O_WRONLY : O_RDWR;
  fd = OpenContained(name, flags, CreateMode::Existing);
  if (fd < 0) return DosErrorFor(errno, kDosFileNotFound);
  return 0;
}

int RecordFile::Create(const std::string& dosName, std::size_t recSize) {
  Close();
  // A new file gets the name as given; an existing one of another case is replaced.
  name = HostPath(dosName);
  recordSize = recSize;
  position = 0;
  if (int e = Fault("create", name)) return DosErrorFor(e, kDosAccessDenied);
  fd = OpenContained(name, O_RDWR, CreateMode::Replace);
  if (fd < 0) return DosErrorFor(errno, kDosAccessDenied);
  return 0;
}

int RecordFile::Seek(uint32_t record) {
  if (fd < 0) return kDosFileNotOpen;
  position = record;
  return 0;
}

uint32_t RecordFile::RecordCount() const {
  uint64_t size = 0;
  if (fd < 0 || recordSize == 0 || !FileSizeNow(fd, size)) return 0;
  const uint64_t count = size / recordSize;
  if (count > kMaxRecords) {
    // A wrapped count would send reads and writes to other callers' records.
    std::string shown = name.substr(name.rfind('/') + 1);
    platform->ConsoleLog(shown + " holds " + std::to_string(count) + " records, more than a record number can address (" +
                         std::to_string(kMaxRecords) + ")");
    RunError(kRangeCheckError, "RecordCount (" + shown + ")");
  }
  return static_cast<uint32_t>(count);
}

bool RecordFile::AtEndAsking() const {
  knownCount = RecordCount();
  knownCountValid = true;
  return position >= knownCount;
}

int RecordFile::ReadInPlaceRefilling(const uint8_t*& record) {
  if (fd < 0) return kDosFileNotOpen;
  if (int e = Fault("read", name)) return DosErrorFor(e, kDosDiskRead);
  const uint64_t at = static_cast<uint64_t>(position) * recordSize;
  if (at < readAheadStart || at + recordSize > readAheadStart + readAheadSize) {
    // A lookup of one record reads a few KB; a scan that goes on doubles
    // that up to 256 KB. Never beyond the end the file had when last asked,
    // and at least this one record, so that a file grown since is still read.
    constexpr std::size_t kFirstReadAhead = 4 * 1024, kMaxReadAhead = 256 * 1024;
    const bool goesOn = readAheadSize > 0 && at == readAheadStart + readAheadSize;
    readAheadWant = goesOn ? std::min(readAheadWant * 2, kMaxReadAhead) : kFirstReadAhead;
    AtEnd();  // the end known, asked again once reached
    const uint64_t left = position < knownCount ? static_cast<uint64_t>(knownCount - position) : 1;
    const uint64_t fit = std::max<uint64_t>(readAheadWant / recordSize, 1);
    const std::size_t chunk = static_cast<std::size_t>(std::min(left, fit)) * recordSize;
    readAheadSize = 0;
    if (chunk > readAheadRoom && !ReserveReadAhead(chunk)) return kDosDiskRead;
    ssize_t r = FullRead(fd, readAhead, chunk, static_cast<off_t>(at));
    if (r < 0) return DosErrorFor(errno, kDosDiskRead);
    readAheadSize = static_cast<std::size_t>(r);
    readAheadStart = at;
    if (readAheadSize < recordSize) return kDosDiskRead;
  }
  record = readAhead + (at - readAheadStart);
  ++position;
  return 0;
}

int RecordFile::Read(uint8_t* record) {
  const uint8_t* in = nullptr;
  if (int e = ReadInPlace(in)) return e;
  std::memcpy(record, in, recordSize);
  return 0;
}

int RecordFile::Write(const uint8_t* record) {
  if (fd < 0) return kDosFileNotOpen;
  Forget();
  if (int e = Fault("write", name)) return DosErrorFor(e, kDosDiskWrite);
  errno = 0;
  if (int e = FullWrite(fd, record, recordSize, static_cast<off_t>(position) * static_cast<off_t>(recordSize)))
    return DosErrorFor(e, kDosDiskWrite);
  ++position;
  return 0;
}

int RecordFile::Sync() {
  if (fd < 0) return kDosFileNotOpen;
  if (int e = Fault("sync", name)) return DosErrorFor(e, kDosDiskWrite);
  if (::fdatasync(fd) != 0) return DosErrorFor(errno, kDosDiskWrite);
  return 0;
}

void RecordFile::Close() {
  if (fd >= 0) ::close(fd);  // lets go of every lock this node held on it
  fd = -1;
  for (; shortSlicesAsked > 0; --shortSlicesAsked) EndShortSlices();
  Forget();
  ReleaseReadAhead();
}

bool RecordFile::ReserveReadAhead(std::size_t bytes) {
  ReleaseReadAhead();
  // Mapped rather than taken from the heap, where a freed 256 KB would stay
  // with the process.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    errno = ENOMEM;
    return false;
  }
  readAhead = static_cast<uint8_t*>(p);
  readAheadRoom = bytes;
  return true;
}

void RecordFile::ReleaseReadAhead() {
  if (readAhead) ::munmap(readAhead, readAheadRoom);
  readAhead = nullptr;
  readAheadRoom = 0;
  readAheadSize = 0;
}

int RecordFile::LockRecords(uint32_t first, uint32_t count, bool exclusive) {
  if (fd < 0) return kDosFileNotOpen;
  BeginShortSlices();
  ++shortSlicesAsked;
  const int e = LockOrWait(first, count, exclusive);
  if (e != 0) {
    --shortSlicesAsked;
    EndShortSlices();
  }
  return e;
}

int RecordFile::LockOrWait(uint32_t first, uint32_t count, bool exclusive) {
  Forget();
  struct flock fl {};
  fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(first) * static_cast<off_t>(recordSize);
  fl.l_len = static_cast<off_t>(count) * static_cast<off_t>(recordSize);
  const bool shared = SharedBetweenMachines(fd);
  auto granted = [&] {
    if (shared) DropCachedBytes(fd, fl);
    return 0;
  };
  if (!lockWaitHook) {
    while (::fcntl(fd, F_SETLKW, &fl) != 0) {
      if (errno != EINTR) return kDosAccessDenied;
    }
    return granted();
  }
  // The first try never blocks. A busy lock is then tried again for a
  // moment without sleeping, and then waited for in the kernel, which hands
  // it over the moment the holder lets go; the wait is cut into slices
  // (SIGHUP and SIGTERM cut it at once) so that the hook also sees what
  // sends no signal: a socket's close, the sysop's keys.
  for (;;) {
    if (::fcntl(fd, F_SETLK, &fl) == 0) return granted();
    if (errno == EINTR) continue;
    if (errno != EACCES && errno != EAGAIN) return kDosAccessDenied;
    break;
  }
  // A blocked wait cut short on a file system shared between machines may
  // still be granted by the server after the call has returned (seen on
  // GlusterFS: a lock the node does not know it holds, records lost and
  // nodes hung): there the lock is only ever tried, never waited for (and
  // not tried again at once: each try is a round trip to the server).
  const bool sliced = !shared;
  if (sliced && RunsOnSeveralCpus()) {
    const uint64_t start = MonotonicNs();
    for (uint64_t now = start, next = start + kLockSpinTryNs; now - start < kLockSpinNs; now = MonotonicNs()) {
      if (now < next) continue;
      if (::fcntl(fd, F_SETLK, &fl) == 0) return granted();
      if (errno != EINTR && errno != EACCES && errno != EAGAIN) return kDosAccessDenied;
      next = now + kLockSpinTryNs;
    }
  }
  lockWaitHook();
  long pauseNs = 20000;  // a wait without slices
  for (;;) {
    int r, err;
    // The slices run only while the call blocks: the hook (and a program
    // stop it may begin) is not interrupted by them.
    if (sliced && StartWaitSlices(kLockWaitSliceNs)) {
      r = ::fcntl(fd, F_SETLKW, &fl);
      err = errno;
      StopWaitSlices();
    } else {
      // No timer to cut a blocked wait short: tried again after a pause
      // that starts at microseconds and grows to the length of a slice.
      timespec ts{0, pauseNs};
      ::nanosleep(&ts, nullptr);  // a signal cuts it short: the hook sees it next
      pauseNs = std::min(pauseNs * 2, kLockWaitSliceNs);
      r = ::fcntl(fd, F_SETLK, &fl);
      err = errno;
    }
    if (r == 0) return granted();
    if (err == EDEADLK) {
      // The kernel sees this node and another each waiting for what the
      // other holds: waited out by trying again, as a DOS share would be.
      timespec ts{0, kLockWaitSliceNs};
      ::nanosleep(&ts, nullptr);
    } else if (err != EINTR && err != EACCES && err != EAGAIN) {
      return kDosAccessDenied;
    }
    lockWaitHook();
  }
}

void SetLockWaitHook(LockWaitHook hook) { lockWaitHook = hook; }

int RecordFile::Unlock(uint32_t first, uint32_t count) {
  if (fd < 0) return kDosFileNotOpen;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(first) * static_cast<off_t>(recordSize);
  fl.l_len = static_cast<off_t>(count) * static_cast<off_t>(recordSize);
  ::fcntl(fd, F_SETLK, &fl);
  if (shortSlicesAsked > 0) {
    --shortSlicesAsked;
    EndShortSlices();
  }
  return 0;
}

int ReadTextFile(const std::string& dosName, std::vector<std::string>& lines) {
  lines.clear();
  std::string path = HostPath(dosName);
  if (int e = Fault("open", path)) {
    errno = e;
    return DosErrorFor(e, kDosFileNotFound);
  }
  int fd = OpenContained(path, O_RDONLY, CreateMode::Existing);
  if (fd < 0) return DosErrorFor(errno, kDosFileNotFound);
  std::string text;
  char buf[4096];
  for (;;) {
    int e = Fault("read", path);
    ssize_t r = e ? -1 : ::read(fd, buf, sizeof buf);
    if (r < 0 && !e && errno == EINTR) continue;
    if (r < 0) {
      if (!e) e = errno;
      ::close(fd);
      errno = e;
      return DosErrorFor(e, kDosDiskRead);
    }
    if (r == 0) break;
    text.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  std::string line;
  bool pending = false;  // a line has begun (or a line end was seen)
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == 26) break;
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      pending = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
      pending = true;
    }
  }
  if (pending) lines.push_back(line);
  return 0;
}

namespace {
// Writes `bytes` over an existing file in place, for a file whose owner
// or mode a replacement could not keep.
int WriteInPlace(const std::string& path, const std::string& bytes) {
  int fd = OpenContained(path, O_WRONLY, CreateMode::Existing);
  if (fd < 0) return DosErrorFor(errno, kDosAccessDenied);
  int rc = 0;
  if (int e = Fault("write", path)) rc = DosErrorFor(e, kDosDiskWrite);
  else if (int e2 = FullWrite(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0))
    rc = DosErrorFor(e2, kDosDiskWrite);
  else if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
    rc = DosErrorFor(errno, kDosDiskWrite);
  if (::close(fd) != 0 && rc == 0) rc = kDosDiskWrite;
  return rc;
}
}  // namespace

int CreateFileWithBytes(const std::string& dosName, const std::string& bytes) {
  std::string path = HostPath(dosName);
  if (int e = Fault("create", path)) return DosErrorFor(e, kDosAccessDenied);
  // Written beside the old file and renamed over it, so that a disk that
  // fills leaves the old file whole instead of an empty one. A link inside
  // the directory stays a link: the file it leads to is the one replaced.
  std::string target = path;
  struct stat old {};
  bool hadOld = false;
  if (::lstat(path.c_str(), &old) == 0) {
    int fd = OpenContained(path, O_RDONLY, CreateMode::Existing);
    if (fd < 0) return DosErrorFor(errno == ENOENT ? EACCES : errno, kDosAccessDenied);
    char real[PATH_MAX];
    const bool resolved = ::fstat(fd, &old) == 0 && ::realpath(path.c_str(), real) != nullptr;
    ::close(fd);
    if (!resolved) return kDosAccessDenied;
    target = real;
    hadOld = true;
  }
  // A new name of its own, made exclusively: nothing already there, a link
  // included, is ever opened in its place.
  std::string temp = target + ".$$$XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0 && hadOld && (errno == EACCES || errno == EPERM || errno == EROFS)) return WriteInPlace(path, bytes);
  if (fd < 0) return DosErrorFor(errno, kDosAccessDenied);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // LORD, perhaps running as another user, must be able to write the next
  // drop file: the replacement keeps the old file's owner, group and mode.
  // Where the system does not allow that (or no file may be made beside
  // it), the old file is written in place.
  bool kept = true;
  if (hadOld) {
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
      kept = false;
    if (kept && ::fchmod(fd, old.st_mode & 0777) != 0) kept = false;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0644 & ~mask);
  }
  if (!kept) {
    ::close(fd);
    ::unlink(temp.c_str());
    return WriteInPlace(path, bytes);
  }
  int rc = 0;
  if (int e = Fault("write", path)) rc = DosErrorFor(e, kDosDiskWrite);
  else if (int e2 = FullWrite(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), -1))
    rc = DosErrorFor(e2, kDosDiskWrite);
  // On the disk before the rename: after a power cut the name must lead to
  // the old file or to the whole new one, never to an empty file.
  else if (::fdatasync(fd) != 0)
    rc = kDosDiskWrite;
  if (::close(fd) != 0 && rc == 0) rc = kDosDiskWrite;
  if (rc == 0 && ::rename(temp.c_str(), target.c_str()) != 0) rc = DosErrorFor(errno, kDosAccessDenied);
  if (rc != 0) ::unlink(temp.c_str());
  return rc;
}

int AppendToFile(const std::string& dosName, const std::string& bytes) {
  std::string path = HostPath(dosName);
  if (int e = Fault("open", path)) return DosErrorFor(e, kDosFileNotFound);
  int fd = OpenContained(path, O_WRONLY | O_APPEND, CreateMode::Existing);
  if (fd < 0) return DosErrorFor(errno, kDosFileNotFound);
  int rc = 0;
  if (int e = Fault("write", path)) rc = DosErrorFor(e, kDosDiskWrite);
  else if (int e2 = FullWrite(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), -1))
    rc = DosErrorFor(e2, kDosDiskWrite);
  if (::close(fd) != 0 && rc == 0) rc = kDosDiskWrite;
  return rc;
}

bool FileExists(const std::string& dosName) { return Exists(HostPath(dosName)); }
