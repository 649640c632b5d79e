// deedcr: the game module that LORD starts for one caller per node.
#include <cstdio>
#include <cstring>

#include "common/version.h"
#include "game/flow/flow.h"
#include "platform/platform.h"

namespace {
constexpr const char* kHelp =
    "Usage: deedcr NODE LORD-DIRECTORY\n"
    "Deedcroft, a property-trading board game module for LORD. LORD (or a BBS\n"
    "that runs LORD's modules) starts it for one caller at a time per node, in\n"
    "the LORD directory, after writing the caller's drop file INFO.NODE there.\n"
    "\n"
    "  NODE            the node number as LORD passes it; the drop file's name\n"
    "                  uses it as given (01 reads INFO.01)\n"
    "  LORD-DIRECTORY  the LORD directory, as the 3RDPARTY.DAT entry gives it\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Drop-file line 9 is the comm port (0: a local visit), line 12 how the\n"
    "caller is reached (FOSSIL: on standard input and output). DEEDCR_COMn\n"
    "names COMn's line: a device, stdio, fd:N for a descriptor passed open,\n"
    "or telnet:N for the caller's telnet socket itself (its commands taken\n"
    "out of the keys, a byte 255 sent doubled).\n"
    "Messages for the sysop go to standard error when there is no console.\n"
    "See deedcr(6).\n";
}  // namespace

int main(int argc, char** argv) {
  HoldVisitSignals();
  // The only words taken as options: what LORD passes (a node and a
  // directory, or anything else) keeps the module's own handling.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("deedcr (%s) %s\n", kProgramName, kPackageVersion);
    return 0;
  }
  platform = MakeLinuxPlatform();
  RunGame(argc, argv);
}
