// lordsim fscheck: one directory through two paths holds every check; two
// directories that do not share their files (nothing one path makes
// reaches the other), or a second path that is no directory, are named as
// such before any check runs; a node in the module makes it refuse. It
// leaves the directories as it found them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

namespace {
const std::string kSim = DEED_BUILD_DIR "/lordsim";
const std::string kDeedcr = DEED_BUILD_DIR "/deedcr";

const char* const kChecks[] = {
    "a record written under a lock through one path, read under the lock through the other",
    "a file grown under the whole-file lock through one path, its size seen through the other",
    "a file renamed into place through one path, opened through the other",
    "records appended under the whole-file lock from both paths at once, every one kept",
};

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

int FsCheck(const std::string& a, const std::string& b, std::string& out, std::string& err) {
  PtyProcess p({kSim, "fscheck", a, b}, a);
  const int code = p.Wait(60000);
  out = p.output();
  err = p.errors();
  return code;
}

// A LORD directory as a sysop's would be, so that its own files are seen
// to stay as they were.
void Furnish(LordDir& dir) {
  dir.WritePlayers({TestPlayer{}});
  dir.InstallShippedData();
  dir.WriteDropFile("1", 0, TestPlayer{}, 30, 1);
}
}  // namespace

TEST(FsCheck, OneDirectoryThroughTwoPathsHoldsAndAnythingElseIsNamedWithoutTesting) {
  enum class Second { Link, OtherDirectory, Missing, File };
  struct Case {
    const char* name;
    Second second;
    int code;
    const char* said;  // on standard error, after the second path; "" for a run that holds
  };
  for (const Case& c : {
           Case{"one directory, reached by a link", Second::Link, 0, ""},
           Case{"two directories", Second::OtherDirectory, 1, " do not look like the same LORD directory: a file made in "},
           Case{"a second path that does not exist", Second::Missing, 1, ": no such directory"},
           Case{"a second path that is a file", Second::File, 1, ": not a directory"},
       }) {
    SCOPED_TRACE(c.name);
    LordDir a, other;
    Furnish(a);
    std::string b = other.path();
    if (c.second == Second::Link) {
      b = other.File("mount");
      ASSERT_EQ(::symlink(a.path().c_str(), b.c_str()), 0);
    }
    if (c.second == Second::Missing) b = other.File("not-mounted");
    if (c.second == Second::File) {
      other.Write("PLAIN", "");
      b = other.File("PLAIN");
    }
    const auto beforeA = Listing(a.path()), beforeB = Listing(other.path());
    const std::string players = a.Read("PLAYER.DAT");
    std::string out, err;
    const int code = FsCheck(a.path(), b, out, err);
    EXPECT_EQ(code, c.code) << out << err;
    if (c.code == 0) {
      for (const char* check : kChecks) EXPECT_NE(out.find(std::string("ok      ") + check), std::string::npos) << check << "\n" << out;
      EXPECT_NE(out.find("fscheck: all 4 checks hold"), std::string::npos) << out;
    } else {
      // Named plainly, and none of the four checks run: no cache settings
      // offered for a wrong path, no hint to make a LORD directory there.
      EXPECT_NE(err.find(b + c.said), std::string::npos) << err;
      EXPECT_NE(err.find("nothing was tested"), std::string::npos) << err;
      EXPECT_EQ(err.find("lordsim init"), std::string::npos) << err;
      for (const char* check : kChecks) EXPECT_EQ(out.find(check), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("usually mended by"), std::string::npos) << out;
    EXPECT_EQ(Listing(a.path()), beforeA) << "nothing left behind through A";
    EXPECT_EQ(Listing(other.path()), beforeB) << "nothing left behind through B";
    EXPECT_EQ(a.Read("PLAYER.DAT"), players);
  }
}

// A real node at its title screen holds its drop file's mark: fscheck
// refuses, tests nothing and writes nothing; once the visit is over it runs.
TEST(FsCheck, RefusesWhileANodeIsInTheModule) {
  LordDir dir;
  Furnish(dir);
  dir.WriteMonsters();
  PtyProcess node({kDeedcr, "1", dir.path()}, dir.path());
  ASSERT_TRUE(node.WaitFor("< Tap a Key >", 20000)) << node.errors();
  const auto before = Listing(dir.path());
  std::string out, err;
  EXPECT_EQ(FsCheck(dir.path(), dir.path(), out, err), 2) << out << err;
  EXPECT_NE(err.find("a node is in the module (INFO.1 held)"), std::string::npos) << err;
  EXPECT_EQ(out.find("ok "), std::string::npos) << out;
  EXPECT_EQ(Listing(dir.path()), before);

  node.HangUp();
  EXPECT_EQ(node.Wait(), 0) << node.errors();
  EXPECT_EQ(FsCheck(dir.path(), dir.path(), out, err), 0) << out << err;
}
