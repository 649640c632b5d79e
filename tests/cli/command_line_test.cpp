// The three programs' command lines as a Linux user meets them: --help on
// standard output, --version, and an argument error that names the argument,
// hints at --help and exits 2. deedcr keeps its own handling of whatever LORD
// passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

namespace {
struct CommandCase {
  const char* name;
  std::vector<std::string> argv;  // argv[0] is the program in the build tree
  int exitCode;
  std::string out;                // expected in standard output ("" : none at all)
  std::string err;                // expected in standard error ("" : none at all)
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, AnswersAsExpected) {
  const CommandCase& c = GetParam();
  LordDir dir;  // an empty working directory: nothing may be written there
  std::vector<std::string> argv = c.argv;
  argv[0] = DEED_BUILD_DIR "/" + argv[0];
  for (std::string& a : argv)
    if (a == "@DIR") a = dir.path();
  PtyProcess p(argv, dir.path());
  ASSERT_EQ(p.Wait(), c.exitCode) << p.output() << p.errors();
  const std::string& out = p.output();
  const std::string& err = p.errors();
  if (c.out.empty()) {
    EXPECT_EQ(out, "");
  } else {
    EXPECT_NE(out.find(c.out), std::string::npos) << out;
  }
  if (c.err.empty()) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
  if (c.exitCode == 2) {
    EXPECT_NE(err.find("Try '"), std::string::npos) << "no hint: " << err;
  }
  EXPECT_FALSE(dir.Exists("3RDPARTY.DAT"));
  EXPECT_FALSE(dir.Exists("PLAYER.DAT"));
}

const std::string kNoDir = "/nonexistent/lord";

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLine,
    ::testing::Values(
        CommandCase{"DeedcrHelp", {"deedcr", "--help"}, 0, "Usage: deedcr NODE LORD-DIRECTORY", ""},
        CommandCase{"DeedcrHelpNamesTheTelnetLine", {"deedcr", "--help"}, 0, "telnet:N for the caller's telnet", ""},
        CommandCase{"DeedcrVersion", {"deedcr", "--version"}, 0, "deedcr (Deedcroft) 1.8.0", ""},
        CommandCase{"DeedinstHelp", {"deedinst", "--help"}, 0, "Usage: deedinst", ""},
        CommandCase{"DeedinstVersion", {"deedinst", "--version"}, 0, "deedinst (Deedcroft) 1.8.0", ""},
        CommandCase{"DeedinstStrayWord", {"deedinst", "C:\\LORD"}, 2, "", "unexpected argument 'C:\\LORD'"},
        CommandCase{"LordsimHelp", {"lordsim", "--help"}, 0, "lordsim play DIR", ""},
        CommandCase{"LordsimHelpAfterCommand", {"lordsim", "play", "@DIR", "--help"}, 0, "lordsim serve DIR", ""},
        CommandCase{"LordsimVersion", {"lordsim", "--version"}, 0, "lordsim (Deedcroft) 1.8.0", ""},
        CommandCase{"LordsimNoCommand", {"lordsim"}, 2, "", "no command given"},
        CommandCase{"LordsimUnknownCommand", {"lordsim", "frob", "@DIR"}, 2, "", "unknown command 'frob'"},
        CommandCase{"LordsimNoDirectory", {"lordsim", "init"}, 2, "", "init needs a LORD directory"},
        CommandCase{"LordsimBadPlayer", {"lordsim", "play", "@DIR", "--player", "x"}, 2, "",
                    "--player wants a record number from 0, not 'x'"},
        CommandCase{"LordsimNegativePlayer", {"lordsim", "play", "@DIR", "--player", "-1"}, 2, "", "not '-1'"},
        CommandCase{"LordsimBadNode", {"lordsim", "play", "@DIR", "--node", "256"}, 2, "", "--node wants a node"},
        CommandCase{"LordsimValueMissing", {"lordsim", "play", "@DIR", "--node"}, 2, "", "--node needs a value"},
        CommandCase{"LordsimUnknownOption", {"lordsim", "play", "@DIR", "--colour"}, 2, "",
                    "unknown option '--colour' for play"},
        CommandCase{"LordsimInitMisspelt", {"lordsim", "init", "@DIR", "--forse"}, 2, "",
                    "unknown option '--forse' for init"},
        CommandCase{"LordsimServeBadPort", {"lordsim", "serve", "@DIR", "--port", "70000"}, 2, "", "--port wants"},
        CommandCase{"LordsimServeBadWebPort", {"lordsim", "serve", "@DIR", "--web-port", "-1"}, 2, "", "--web-port wants"},
        CommandCase{"LordsimMailWithoutPlayer", {"lordsim", "mail", "@DIR"}, 2, "", "mail needs a player number"},
        CommandCase{"LordsimMailBadPlayer", {"lordsim", "mail", "@DIR", "-1"}, 2, "", "not '-1'"},
        // A directory that is not there is named as such, by every command that reads one.
        CommandCase{"PlayMissingDirectory", {"lordsim", "play", kNoDir}, 1, "", kNoDir + ": no such directory"},
        CommandCase{"NextMissingDirectory", {"lordsim", "next", kNoDir}, 1, "", kNoDir + ": no such directory"},
        CommandCase{"MailMissingDirectory", {"lordsim", "mail", kNoDir, "0"}, 1, "", kNoDir + ": no such directory"},
        CommandCase{"ServeMissingDirectory", {"lordsim", "serve", kNoDir}, 1, "", kNoDir + ": no such directory"},
        CommandCase{"PlayWithoutPlayerFile", {"lordsim", "play", "@DIR"}, 1, "", "has no PLAYER.DAT"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// What LORD passes keeps deedcr's own handling: --help is an option only
// alone; beside a directory it is a node that is not a number.
TEST(CommandLine, DeedcrParametersKeepTheModulesHandling) {
  LordDir dir;
  PtyProcess missing({DEED_BUILD_DIR "/deedcr"}, dir.path());
  EXPECT_EQ(missing.Wait(), 0);
  EXPECT_NE((missing.output() + missing.errors()).find("required param strings are missing"), std::string::npos)
      << missing.output() << missing.errors();
  PtyProcess notNode({DEED_BUILD_DIR "/deedcr", "--help", dir.path()}, dir.path());
  EXPECT_EQ(notNode.Wait(), 0);
  EXPECT_EQ((notNode.output() + notNode.errors()).find("Usage: deedcr"), std::string::npos);
}
}  // namespace
