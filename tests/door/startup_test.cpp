#include <gtest/gtest.h>

#include "door/dropfile.h"
#include "door/host_player.h"
#include "door/terminal.h"
#include "platform/program.h"
#include "tests/support/fake_platform.h"
#include "tests/support/lord_dir.h"

namespace {
char* Arg(const char* s) { return const_cast<char*>(s); }
}  // namespace

TEST(StartDoor, LocalVisitShowsThePanelAndWritesTheDropFileBack) {
  LordDir dir;
  dir.WritePlayers({TestPlayer{}});
  dir.WriteDropFile("1", 0, TestPlayer{}, 30);
  ChildResult r = RunInChild(dir.path(), nullptr, [&] {
    static char* argv[] = {Arg("deedcr"), Arg("1"), Arg(".")};
    door.programName = "Deedcroft";
    door.programVersion = "1.8";
    SetDoorArguments(3, argv);
    StartDoor();
    StopProgram(0);
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.crashed);
  EXPECT_TRUE(r.ConsoleHas("De-initializing Async Handler!"));
  std::string drop = dir.Read("INFO.1");
  EXPECT_NE(drop.find("\r\n30\r\n"), std::string::npos) << drop;
}
