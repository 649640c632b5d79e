// lordsim fscheck: one directory through two paths holds every check; two
// directories that do not share their files (nothing one path writes
// reaches the other) fail each check by name; a node in the module makes it
// refuse. It leaves the directories as it found them.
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

TEST(FsCheck, OneDirectoryThroughTwoPathsHoldsAndTwoDirectoriesFailEachCheck) {
  struct Case {
    const char* name;
    bool sameDirectory;
  };
  for (const Case& c : {Case{"one directory, reached by a link", true}, Case{"two directories", false}}) {
    SCOPED_TRACE(c.name);
    LordDir a, other;
    Furnish(a);
    std::string b = other.path();
    if (c.sameDirectory) {
      b = other.File("mount");
      ASSERT_EQ(::symlink(a.path().c_str(), b.c_str()), 0);
    }
    const auto beforeA = Listing(a.path()), beforeB = Listing(b);
    const std::string players = a.Read("PLAYER.DAT");
    std::string out, err;
    const int code = FsCheck(a.path(), b, out, err);
    EXPECT_EQ(code, c.sameDirectory ? 0 : 1) << out << err;
    for (const char* check : kChecks) {
      EXPECT_NE(out.find(std::string(c.sameDirectory ? "ok      " : "FAILED  ") + check), std::string::npos)
          << check << "\n" << out;
    }
    EXPECT_EQ(out.find("usually mended by") != std::string::npos, !c.sameDirectory) << out;
    EXPECT_NE(out.find(c.sameDirectory ? "fscheck: all 4 checks hold" : "fscheck: 4 of 4 checks failed"),
              std::string::npos)
        << out;
    EXPECT_EQ(Listing(a.path()), beforeA) << "nothing left behind through A";
    EXPECT_EQ(Listing(b), beforeB) << "nothing left behind through B";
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
