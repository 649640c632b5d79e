// deedcr: the game module that LORD starts for one caller per node.
#include "game/flow/flow.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform = MakeLinuxPlatform();
  RunGame(argc, argv);
}
