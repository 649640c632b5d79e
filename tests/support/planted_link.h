// Links another user of a LORD directory plants in place of a file.
#pragma once

#include "tests/support/lord_dir.h"

// A link to a file outside the directory (or, "./...", to one inside it).
struct PlantedLink {
  const char* what;
  const char* name;    // planted in the LORD directory
  const char* target;  // an existing one holds "precious"; PLAYER.DAT holds players
  bool targetExists;
};

// The link planted; the target made first when it should exist.
void Plant(const PlantedLink& link, const LordDir& dir, const LordDir& outside);
