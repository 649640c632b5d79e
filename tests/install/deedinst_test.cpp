// The installer run as the operator runs it: on a terminal, keys typed in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

namespace {
// The installer built along with the tests. DEED_BUILD_DIR has to expand to a string literal,
// since the path is joined by placing two literals side by side.
const std::string kInstaller = DEED_BUILD_DIR "/deedinst";
// What the list file holds before most runs. The expected contents start with it, so an installer
// that overwrote the file instead of appending would fail.
const std::string kEarlier = "LORDIGM1.EXE * C:\\LORD\r\n`2Some earlier module\r\n";

// The two lines one install adds. The directory goes in exactly as given, spaces and trailing
// backslash included, so the cases can show that the typed text is not tidied up.
std::string Entry(const std::string& dir) {
  return "DEEDCR.EXE * " + dir + "\r\n`0$$$ `9Deed`%croft `0$$$ `%Quillfen `%Software\r\n";
}

// The search resumes one character after each hit, so overlapping matches count too.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct InstallCase {
  const char* name;
  std::string keys;
  std::string added;  // what 3RDPARTY.DAT gains behind its earlier lines
  // Also sets how often the prompts must show: the menu comes back after an install, so there is
  // one menu more than there are installs.
  int installs;
};

class InstallRun : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstallRun, AppendsTheEntriesAndShowsTheThanksOnce) {
  const InstallCase& c = GetParam();
  LordDir dir;
  dir.Write("3RDPARTY.DAT", kEarlier);
  PtyProcess p({kInstaller}, dir.path());
  // All keys go in at once and wait in the terminal's queue until the installer asks for them.
  p.Send(c.keys);
  ASSERT_EQ(p.Wait(), 0) << p.output();
  EXPECT_EQ(dir.Read("3RDPARTY.DAT"), kEarlier + c.added);
  const std::string& out = p.output();
  // InstallTwice has installs = 2: three menus, two install messages, and three Continue prompts,
  // one behind each install and one behind the thanks.
  EXPECT_EQ(Count(out, "What will it be"), c.installs + 1);
  EXPECT_EQ(Count(out, "Deedcroft has been Installed on your System"), c.installs);
  EXPECT_EQ(Count(out, "Thanks for Installing Deedcroft"), 1);
  EXPECT_EQ(Count(out, "< Continue >"), c.installs + 1);
  // The last menu must come before the thanks. The counts above have already shown that both texts
  // are there, so neither position should be npos.
  EXPECT_LT(out.rfind("What will it be"), out.find("Thanks for Installing"));
  EXPECT_EQ(p.errors(), "");
}

// In "B\rC:\\LORD\r\rQ\r\r" the keys are the menu choice, the directory, Enter for Continue, the
// choice to leave, and Enter for the last Continue. "\x04" is Ctrl-D, the terminal's end of input.
INSTANTIATE_TEST_SUITE_P(
    Installer, InstallRun,
    ::testing::Values(
        InstallCase{"QuitAtOnce", "q\r\r", "", 0},
        InstallCase{"EnterAloneLeaves", "\r\r", "", 0},
        InstallCase{"OtherKeyLeaves", "xyz\r\r", "", 0},
        InstallCase{"InstallOnce", "B\rC:\\LORD\r\rQ\r\r", Entry("C:\\LORD"), 1},
        InstallCase{"LowerCaseB", "b\rD:\\GAMES\\LORD\r\rq\r\r", Entry("D:\\GAMES\\LORD"), 1},
        InstallCase{"FirstLetterCounts", "bogus\rC:\\LORD\r\rq\r\r", Entry("C:\\LORD"), 1},
        InstallCase{"InstallTwice", "B\rC:\\LORD\r\rb\rE:\\L2\r\rn\r\r", Entry("C:\\LORD") + Entry("E:\\L2"), 2},
        InstallCase{"TrailingBackslashKept", "B\rC:\\LORD\\\r\rq\r\r", Entry("C:\\LORD\\"), 1},
        InstallCase{"TypedAsIs", "B\r  c:\\Lord Dir \r\rq\r\r", Entry("  c:\\Lord Dir "), 1},
        // The tty's line editing passes arrows and function keys on as sequences.
        InstallCase{"KeySequencesLeaveNoTrace", "B\r/srv/lor\x1b[D\x1bOPd\x1b[1;5C\r\rq\r\r", Entry("/srv/lord"), 1},
        InstallCase{"EmptyDirectory", "B\r\r\rq\r\r", "DEEDCR.EXE * \r\n`0$$$ `9Deed`%croft `0$$$ `%Quillfen `%Software\r\n", 1},
        // The keyboard ending reads as empty lines from then on: no hang.
        InstallCase{"EndOfInputAtMenu", "\x04", "", 0},
        InstallCase{"EndOfInputAtDirectory", "B\r\x04", Entry(""), 1}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

TEST(Installer, MenuShowsThePcColours) {
  LordDir dir;
  dir.Write("3RDPARTY.DAT", "");
  PtyProcess p({kInstaller}, dir.path());
  p.Send("q\r\r");
  ASSERT_EQ(p.Wait(), 0);
  // `@ light red, `# light magenta, `% white, `$ yellow; `8 dark grey.
  EXPECT_NE(p.output().find("\x1b[1;31m            [\x1b[1;35mB\x1b[1;31m]\x1b[1;37m Install in 3RDPARTY.DAT File ("
                            "\x1b[1;33mYeahhh!!\x1b[1;37m)"),
            std::string::npos);
  EXPECT_NE(p.output().find("\x1b[1;30m< Continue >"), std::string::npos);
  // The 22 switches bold off before the green. Without it the bold of the text before would carry
  // over and show light green.
  EXPECT_NE(p.output().find("\x1b[22;32m         What will it be \x1b[1;37m: \x1b[1;33m"), std::string::npos);
}

// FullDevice is a link to /dev/full, which can be opened but refuses what is written. That moves
// the failure from the opening to the write.
enum class Target { Missing, Directory, FullDevice };

struct FailureCase {
  const char* name;
  Target target;  // what stands in the place of 3RDPARTY.DAT
  // Checked twice: as the exit status of the process and as the number in its report.
  int exitCode;
  const char* fileName = "3RDPARTY.DAT";  // as it is found: the report names it so
};

class InstallFailure : public ::testing::TestWithParam<FailureCase> {};

// The failure shows only after the install was announced and confirmed,
// with the run time's report, and nothing reaches the file.
TEST_P(InstallFailure, ReportsAfterTheConfirmation) {
  const FailureCase& c = GetParam();
  LordDir dir;
  if (c.target == Target::Directory) {
    ASSERT_EQ(::mkdir(dir.File(c.fileName).c_str(), 0755), 0);
  } else if (c.target == Target::FullDevice) {
    ASSERT_EQ(::symlink("/dev/full", dir.File(c.fileName).c_str()), 0);
  }
  PtyProcess p({kInstaller}, dir.path());
  // The keys stop short of the Enter for Continue, so the test can look at the error output while
  // the installer is still waiting.
  p.Send("B\rC:\\LORD\r");
  ASSERT_TRUE(p.WaitFor("< Continue >"));
  // Reads on for a moment after the prompt, so that a report made too early has time to arrive.
  p.Drain(200);
  EXPECT_EQ(p.errors(), "") << "failed before the confirmation";
  p.Send("\r");
  EXPECT_EQ(p.Wait(), c.exitCode);
  EXPECT_EQ(p.errors(),
            "Runtime error " + std::to_string(c.exitCode) + " at InstallEntry (" + c.fileName + ").\n");
  EXPECT_EQ(p.output().find("Thanks for Installing"), std::string::npos);
  // A missing list must stay missing: the failed install may not leave an empty or partial file.
  if (c.target == Target::Missing) {
    EXPECT_FALSE(dir.Exists("3RDPARTY.DAT"));
  }
}

INSTANTIATE_TEST_SUITE_P(Installer, InstallFailure,
                         ::testing::Values(FailureCase{"FileNotFound", Target::Missing, 2},
                                           FailureCase{"AccessDenied", Target::Directory, 5},
                                           FailureCase{"WriteError", Target::FullDevice, 101},
                                           FailureCase{"WriteErrorLowerCase", Target::FullDevice, 101, "3rdparty.dat"}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Installer, ReadOnlyFileIsLeftAlone) {
  // Root may write to a file of mode 0444, so the refusal this test expects would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through file modes";
  LordDir dir;
  dir.Write("3RDPARTY.DAT", kEarlier);
  ASSERT_EQ(::chmod(dir.File("3RDPARTY.DAT").c_str(), 0444), 0);
  PtyProcess p({kInstaller}, dir.path());
  p.Send("B\rC:\\LORD\r\r");
  EXPECT_EQ(p.Wait(), 5);
  EXPECT_EQ(p.errors(), "Runtime error 5 at InstallEntry (3RDPARTY.DAT).\n");
  EXPECT_EQ(dir.Read("3RDPARTY.DAT"), kEarlier);
}
}  // namespace

namespace {
struct ListFileCase {
  const char* name;
  std::string fileName;  // 3RDPARTY.DAT as the LORD directory keeps it
  std::string before;
  std::string after;     // the file once C:\LORD is installed
};

// GoogleTest finds this by the argument's namespace and prints the case name in failure messages.
// Without it the struct would be dumped as raw bytes.
void PrintTo(const ListFileCase& c, std::ostream* os) { *os << c.name; }

class InstallListFile : public ::testing::TestWithParam<ListFileCase> {};

// The entry lands where a DOS text reader will see it, in the file LORD
// reads, whatever the case of its name.
TEST_P(InstallListFile, EntryLandsWhereLordReadsIt) {
  const ListFileCase& c = GetParam();
  LordDir dir;
  dir.Write(c.fileName, c.before);
  PtyProcess p({kInstaller}, dir.path());
  p.Send("B\rC:\\LORD\r\rq\r\r");
  ASSERT_EQ(p.Wait(), 0) << p.errors();
  EXPECT_EQ(dir.Read(c.fileName), c.after);
  // On a file system that tells case apart, opening the upper-case name for writing could create a
  // new file that LORD's own list knows nothing of.
  if (c.fileName != "3RDPARTY.DAT") {
    EXPECT_FALSE(dir.Exists("3RDPARTY.DAT")) << "a second list was made beside LORD's";
  }
}

// At 100 bytes the whole run lies within the last 128 bytes, so the cut has to fall at the first
// mark and not at the last.
const std::string kPadding(100, '\x1a');  // a DOS editor's block padding
// Behind a single mark this makes a file of 201 bytes. The last 128 begin at offset 73, so the
// mark at offset 0 is out of reach and stays.
const std::string kLong(200, 'x');        // an end mark further back than 128 bytes

// TextAfterTheMarkGoes puts 1 + 4 + 50 = 55 bytes behind the earlier lines. The mark is therefore
// within the last 128 bytes, and the text behind it is dropped with it.
INSTANTIATE_TEST_SUITE_P(
    Installer, InstallListFile,
    ::testing::Values(
        ListFileCase{"LowerCaseName", "3rdparty.dat", kEarlier, kEarlier + Entry("C:\\LORD")},
        ListFileCase{"MixedCaseName", "3rdParty.Dat", kEarlier, kEarlier + Entry("C:\\LORD")},
        ListFileCase{"EndMarkLast", "3RDPARTY.DAT", kEarlier + "\x1a", kEarlier + Entry("C:\\LORD")},
        ListFileCase{"EndMarkAndPadding", "3RDPARTY.DAT", kEarlier + kPadding, kEarlier + Entry("C:\\LORD")},
        ListFileCase{"TextAfterTheMarkGoes", "3RDPARTY.DAT", kEarlier + "\x1a" + "junk" + kLong.substr(0, 50),
                     kEarlier + Entry("C:\\LORD")},
        ListFileCase{"EndMarkInLowerCaseFile", "3rdparty.dat", kEarlier + "\x1a", kEarlier + Entry("C:\\LORD")},
        ListFileCase{"MarkBeforeTheLast128BytesStays", "3RDPARTY.DAT", "\x1a" + kLong,
                     "\x1a" + kLong + Entry("C:\\LORD")},
        ListFileCase{"OnlyAMark", "3RDPARTY.DAT", "\x1a", Entry("C:\\LORD")}),
    [](const ::testing::TestParamInfo<ListFileCase>& info) { return std::string(info.param.name); });
}  // namespace
