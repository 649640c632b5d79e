// Writes the module's shipped data files from the tables in the source.
#include <cstdio>

#include "game/property/property.h"
#include "game/squares/squares.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkdata DIR\n");
    return 2;
  }
  bool ok = WriteShippedPropertyFile(argv[1]);
  ok = WriteShippedChestFile(argv[1]) && ok;
  return ok ? 0 : 1;
}
