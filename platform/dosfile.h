// Files with DOS semantics: typed files of fixed-size records, text files,
// and DOS error numbers. Names are DOS names: a backslash separates
// directories, and a name that does not exist exactly is looked up without
// regard to case (DOS emulators often keep LORD's files in lower case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// DOS error numbers reported by the run time.
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosDiskRead = 100;   // a short read counts as one
inline constexpr int kDosDiskWrite = 101;
inline constexpr int kDosFileNotOpen = 103;
inline constexpr int kRangeCheckError = 201;  // a record file too large for its record numbers

// Record numbers are whole 32-bit values: a file may hold at most this many
// records, so that the number of a record added behind them still fits.
inline constexpr uint64_t kMaxRecords = 0xFFFFFFFFull;

// The DOS error number for an errno; `fallback` for errors DOS has no number for.
int DosErrorFor(int err, int fallback);

enum class FileAccess { ReadOnly, WriteOnly, ReadWrite };

// The host path for a DOS name: backslashes become slashes and each part
// that does not exist exactly is matched without regard to case.
std::string HostPath(const std::string& dosName);

// The one way this layer opens a file of the LORD directory. Another user
// of that directory must not be able to make the module write, create or
// read somewhere else through a link: a file is created only under its own
// name and never through a link (dangling or not); an existing file may be
// a link only if it resolves inside the directory the name is in; anything
// but a regular file is refused (a FIFO would hold the open forever).
enum class CreateMode {
  Existing,   // open an existing file only
  IfMissing,  // create the file when it is missing, else open it as it is
  Replace,    // as IfMissing, and an existing file is emptied
};
// `flags`: O_RDONLY, O_WRONLY or O_RDWR, optionally O_APPEND; `mode` for a
// file created (less the umask). Returns the descriptor, or -1 with errno
// (EACCES for a refused link or file).
int OpenContained(const std::string& hostPath, int flags, CreateMode how, unsigned mode = 0644);

// True while a FileFaultHook is set (below): every read then asks it.
inline bool fileFaultHookSet = false;

// A typed file of fixed-size records, closed when it goes out of scope.
struct RecordFile {
  int fd = -1;
  std::size_t recordSize = 0;
  uint32_t position = 0;  // next record number
  std::string name;

  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile() { Close(); }

  // Each returns 0 or a DOS error number.
  int Open(const std::string& dosName, FileAccess access, std::size_t recSize);
  int Create(const std::string& dosName, std::size_t recSize);  // creates or empties
  int Seek(uint32_t record);
  int Read(uint8_t* record);         // reads the record at position, advances
  // As Read, without the copy: `record` points into the read-ahead and stays
  // valid until the next call on this file. Inline for a record the
  // read-ahead holds: a scan of millions of records pays no call for each.
  int ReadInPlace(const uint8_t*& record) {
    const uint64_t at = static_cast<uint64_t>(position) * recordSize;
    if (fileFaultHookSet || at < readAheadStart || at + recordSize > readAheadStart + readAheadSize)
      return ReadInPlaceRefilling(record);
    record = readAhead + (at - readAheadStart);
    ++position;
    return 0;
  }
  int Write(const uint8_t* record);  // writes at position, advances
  // Puts what was written on the disk itself (fdatasync), for a write that
  // must outlast a power cut before anything that depends on it is written.
  int Sync();
  // Whole records; an incomplete tail is ignored. A file of more than
  // kMaxRecords records stops the program with a console line and run-time
  // error 201 rather than wrap.
  uint32_t RecordCount() const;
  // The size is asked again only when the known end is reached, so that a
  // scan costs no system call per record yet sees records added meanwhile.
  bool AtEnd() const { return knownCountValid && position < knownCount ? false : AtEndAsking(); }
  void Close();

  // POSIX record locks (whole records from `first`, `count` of them; count 0
  // = to the end of the file). Waits while another process holds them (see
  // SetLockWaitHook); 0 or a DOS error number. From the first try to the
  // unlock (or the close) the node asks for short time slices
  // (linux_sched.h), so that no other node waits on it longer than it must.
  int LockRecords(uint32_t first, uint32_t count, bool exclusive);
  int Unlock(uint32_t first, uint32_t count);

 private:
  // Sequential reads come from one read ahead of them, growing with the scan
  // up to 256 KB and never past what the file holds; a write, a lock or a
  // new open drops it, so nothing read under a lock is stale. Its pages are
  // mapped for it alone and given back to the system when the file is
  // closed: what a scan of a large file grew is not kept by the node.
  uint8_t* readAhead = nullptr;  // only what was read is used
  std::size_t readAheadRoom = 0;
  std::size_t readAheadSize = 0;
  std::size_t readAheadWant = 0;  // bytes the next refill asks for
  uint64_t readAheadStart = 0;
  mutable uint32_t knownCount = 0;
  mutable bool knownCountValid = false;
  int shortSlicesAsked = 0;  // locks asked for and not yet let go
  void Forget() {
    readAheadSize = 0;
    knownCountValid = false;
  }
  int LockOrWait(uint32_t first, uint32_t count, bool exclusive);
  bool ReserveReadAhead(std::size_t bytes);
  int ReadInPlaceRefilling(const uint8_t*& record);  // any read the read-ahead does not hold
  bool AtEndAsking() const;  // AtEnd once the known end is reached: asks the size
  void ReleaseReadAhead();
};

// Called while a record lock is held by another process: once before the
// wait (after at most 0.2 ms of tries without sleeping), then every few
// milliseconds, and at once after SIGHUP or SIGTERM.
// It may end the program (a caller who has hung up is not kept waiting for
// another node). With or without one, the lock is handed over as soon as its
// holder lets go.
using LockWaitHook = void (*)();
void SetLockWaitHook(LockWaitHook hook);

// Text files: lines end in CR LF, LF or CR; a Ctrl-Z ends the text.
// Returns 0 and the lines, or a DOS error number with errno left holding
// the system's own reason.
int ReadTextFile(const std::string& dosName, std::vector<std::string>& lines);
// Creates (replacing) a file holding exactly these bytes: written beside it
// under a new name and renamed over it, keeping the old file's owner, group
// and mode (written in place where those cannot be kept).
int CreateFileWithBytes(const std::string& dosName, const std::string& bytes);
// A node killed between making that new file and renaming it leaves it
// behind (the name plus ".$$$" and six letters or digits). This removes such
// leftovers of the given files, each only once it is `minAgeSeconds` old
// (0 for a file no other node writes): regular files only, never through a
// link, one pass over each directory. Returns how many were removed.
struct LeftoverRule {
  std::string dosName;
  int64_t minAgeSeconds = 0;
};
int RemoveLeftoverTemporaries(const std::vector<LeftoverRule>& files);
// Appends bytes to an existing file (error 2 when it does not exist).
int AppendToFile(const std::string& dosName, const std::string& bytes);
bool FileExists(const std::string& dosName);

// Fault injection for tests: when set, called before each file operation
// with its kind ("open", "read", "write", "create", "sync"); a non-zero result is
// the errno that operation fails with.
using FileFaultHook = int (*)(const char* operation, const std::string& hostPath);
void SetFileFaultHook(FileFaultHook hook);
// The hook's answer for an operation made with the system's own calls by a
// caller of this layer (so that every file operation can be failed): 0, or
// the errno it fails with.
int FileFault(const char* operation, const std::string& hostPath);
