/*
 * Writes the target file first when asked, then puts a symlink to it in the named file's place.
 */
#include "tests/support/planted_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

void Plant(const PlantedLink& link, const LordDir& dir, const LordDir& outside) {
  std::string target = link.target;
  bool inside = target.compare(0, 2, "./") == 0;
  const LordDir& holder = inside ? dir : outside;
  if (inside) target = target.substr(2);
  if (link.targetExists) holder.Write(target, std::string(link.name) == "PLAYER.DAT" ? dir.Read("PLAYER.DAT") : "precious");
  // Comes after the read of the old PLAYER.DAT; symlink fails on a taken name.
  if (dir.Exists(link.name)) dir.Remove(link.name);
  ASSERT_EQ(::symlink(holder.File(target).c_str(), dir.File(link.name).c_str()), 0);
}
