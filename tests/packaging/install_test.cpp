// An installation into a prefix of its own, and a visit started from there:
// the installed lordsim finds the shipped data under share/games/ and the
// module beside itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "game/records/daily_record.h"
#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

namespace {
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

std::string BuildData(const std::string& name) {
  LordDir scratch;
  scratch.InstallShippedData();
  return scratch.Read(name);
}
}  // namespace

TEST(Install, IntoAPrefixAndAVisitFromThere) {
  LordDir root;  // a temporary directory: prefix/ and lord/ inside
  const std::string prefix = root.File("prefix");
  PtyProcess install({"/usr/bin/env", "cmake", "--install", DEED_BUILD_DIR, "--prefix", prefix}, root.path());
  ASSERT_EQ(install.Wait(60000), 0) << install.output() << install.errors();

  // Debian's layout for a game, the same as the package's under /usr.
  for (const char* program : {"deedcr", "deedinst", "lordsim"})
    EXPECT_TRUE(IsExecutable(prefix + "/games/" + program)) << program;
  for (const char* file : {"man/man6/deedcr.6.gz", "man/man6/lordsim.6.gz", "man/man8/deedinst.8.gz",
                           "doc/deedcroft/copyright", "doc/deedcroft/changelog.gz", "doc/deedcroft/README.md.gz",
                           "doc/deedcroft/examples/synchronet-xtrn.ini"}) {
    struct stat st {};
    EXPECT_EQ(::stat((prefix + "/share/" + std::string(file)).c_str(), &st), 0) << file;
  }
  struct stat bin {};
  EXPECT_NE(::stat((prefix + "/bin").c_str(), &bin), 0) << "nothing goes to bin/";

  // The installed lordsim takes the shipped files from ../share/games/deedcroft.
  const std::string lord = root.File("lord");
  PtyProcess init({prefix + "/games/lordsim", "init", lord}, root.path());
  ASSERT_EQ(init.Wait(), 0) << init.errors();
  EXPECT_EQ(init.errors().find("not found"), std::string::npos) << init.errors();
  for (const char* shipped : {"PROPERTY.DAT", "COMMCHEST.DAT"}) {
    std::string wanted = BuildData(shipped);
    ASSERT_FALSE(wanted.empty()) << shipped;
    std::ifstream installed(prefix + "/share/games/deedcroft/" + shipped, std::ios::binary);
    std::string inShare((std::istreambuf_iterator<char>(installed)), std::istreambuf_iterator<char>());
    EXPECT_EQ(inShare, wanted) << shipped;
    std::ifstream copied(lord + "/" + shipped, std::ios::binary);
    std::string inLord((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
    EXPECT_EQ(inLord, wanted) << shipped;
  }

  // A remote visit of the installed module, started by the installed lordsim.
  PtyProcess visit({prefix + "/games/lordsim", "play", lord, "--player", "2", "--remote"}, root.path());
  ASSERT_TRUE(visit.WaitFor("< Tap a Key >", 20000)) << visit.output() << visit.errors();
  visit.HangUp();
  EXPECT_EQ(visit.Wait(30000), 0) << visit.errors();
  std::ifstream daily(lord + "/DCR.DAT", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(daily)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), kDailyRecordSize) << "the visit was not saved";
  DailyRecord r;
  DecodeDailyRecord(reinterpret_cast<const uint8_t*>(bytes.data()), r);
  EXPECT_EQ(r.realName, "Tobin Ashgrove");

  // make uninstall: every installed file goes, the module's own directories
  // with them; a file of someone else's under the prefix stays.
  std::ofstream(prefix + "/games/other-game") << "x";
  PtyProcess uninstall({DEED_SOURCE_DIR "/tools/uninstall.sh", DEED_BUILD_DIR, prefix}, root.path());
  ASSERT_EQ(uninstall.Wait(60000), 0) << uninstall.output() << uninstall.errors();
  PtyProcess left({"/usr/bin/find", prefix, "-mindepth", "1", "-not", "-type", "d"}, root.path());
  ASSERT_EQ(left.Wait(), 0);
  EXPECT_EQ(left.output(), prefix + "/games/other-game\r\n");
  for (const char* dir : {"/share/games/deedcroft", "/share/doc/deedcroft/examples", "/share/doc/deedcroft"}) {
    struct stat st {};
    EXPECT_NE(::stat((prefix + dir).c_str(), &st), 0) << dir;
  }
}
