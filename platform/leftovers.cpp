// Removing the temporaries that CreateFileWithBytes leaves when a node is
// killed between making one and renaming it over its file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfile.h"

namespace {

struct Pattern {
  std::string prefix;  // the file's own name and ".$$$"
  int64_t minAgeSeconds;
};

struct Place {
  std::string dir;
  dev_t dev;
  ino_t ino;
  std::vector<Pattern> patterns;
};

// Where CreateFileWithBytes makes the temporaries of this file: beside the
// file a link inside the directory leads to, else beside the name. False
// for a file that may not be replaced at all (nothing of it is removed).
bool TemporariesOf(const std::string& path, std::string& dir, std::string& base) {
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    int fd = OpenContained(path, O_RDONLY, CreateMode::Existing);
    if (fd < 0) return false;
    ::close(fd);
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) return false;
    target = real;
  }
  const std::size_t slash = target.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  base = slash == std::string::npos ? target : target.substr(slash + 1);
  return !base.empty();
}

// The prefix followed by exactly the six letters or digits mkstemp puts in.
bool IsTemporaryName(const char* name, const std::string& prefix) {
  const std::string_view n(name);
  if (n.size() != prefix.size() + 6 || n.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < n.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(n[i]))) return false;
  return true;
}

}  // namespace

int RemoveLeftoverTemporaries(const std::vector<LeftoverRule>& files) {
  std::vector<Place> places;
  for (const LeftoverRule& f : files) {
    std::string dir, base;
    if (!TemporariesOf(HostPath(f.dosName), dir, base)) continue;
    struct stat ds {};
    if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) continue;
    Place* place = nullptr;
    for (Place& p : places)
      if (p.dev == ds.st_dev && p.ino == ds.st_ino) place = &p;
    if (place == nullptr) place = &places.emplace_back(Place{dir, ds.st_dev, ds.st_ino, {}});
    place->patterns.push_back({base + ".$$$", f.minAgeSeconds});
  }
  int removed = 0;
  const time_t now = ::time(nullptr);
  for (const Place& p : places) {
    // One pass over each directory, however many MAIL files it holds.
    DIR* d = ::opendir(p.dir.c_str());
    if (d == nullptr) continue;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      for (const Pattern& pat : p.patterns) {
        if (!IsTemporaryName(e->d_name, pat.prefix)) continue;
        // Only a regular file of one name is a temporary of ours; a link is
        // never followed, and one that merely bears such a name stays.
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
          break;
        if (st.st_mtime > now - pat.minAgeSeconds) break;  // a live node may still be writing it
        if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
        break;
      }
    }
    ::closedir(d);
  }
  return removed;
}
