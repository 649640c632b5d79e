// DEEDINST: run once by the operator, on the local console only.
#include <cstdio>
#include <cstring>

#include "common/version.h"
#include "install/console.h"
#include "install/installer.h"

namespace {
constexpr const char* kHelp =
    "Usage: deedinst\n"
    "Adds Deedcroft to LORD's list of in-game modules. Run it in the LORD\n"
    "directory, choose B and type the LORD directory as the module should be\n"
    "told it; the module's two-line entry is appended to 3RDPARTY.DAT there\n"
    "(the file must exist already; its name may be in any case).\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "See deedinst(8).\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("deedinst (Deedcroft) %s\n", kPackageVersion);
      return 0;
    }
    // The installer takes no parameters: a stray word is a mistake, not a
    // reason to start appending to 3RDPARTY.DAT.
    std::fprintf(stderr, "deedinst: unexpected argument '%s'\nTry 'deedinst --help' for more information.\n",
                 argv[1]);
    return 2;
  }
  ClearLocalScreen();
  ShowMenu();
  StopInstaller(0);
}
