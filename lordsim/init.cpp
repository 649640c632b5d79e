// `lordsim init`: a LORD directory with six players, a monster file of our
// own, an empty module list and the module's shipped files.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/le.h"
#include "door/host_player.h"
#include "lordsim/files.h"
#include "lordsim/lordsim.h"
#include "platform/dosfile.h"

namespace fs = std::filesystem;

namespace {
// The first and last names are joined by one space into the user name, and the level is the one
// number from which MakeStartingPlayer works out the player's figures.
struct SamplePlayer {
  const char* alias;
  const char* firstName;
  const char* lastName;
  int level;
};

// The order here is the order of the records in PLAYER.DAT, and a player's place in it also goes
// into the starting gold.
constexpr SamplePlayer kPlayers[] = {
    {"`%Grimwald", "Brannoc", "Heathway", 12},
    {"`#Lady `%Thistle", "Odile", "Marrowby", 3},
    {"`2Tobin the `0Bold", "Tobin", "Ashgrove", 7},
    {"`!Moonwhistle", "Wenna", "Culhollow", 1},
    {"`4Red `%Harl", "Harl", "Dunmere", 10},
    {"`9Silverbrook", "Isolde", "Fenwright", 5},
};

// Forty kinds of monster from weakest to strongest, each met in four
// guises: 160 records, ten to a level.
constexpr const char* kGuises[] = {"Young", "Grey", "Wild", "Old"};
// Kind k fills records 4k to 4k+3, while levels change every ten records, so a kind can straddle
// two levels: Gnat Swarm (k = 2) has records 8 to 11, two on each side of the step. Reordering the
// table changes which monsters are strong.
constexpr const char* kMonsters[][2] = {
    {"Mud Rat", "Sharp Teeth"}, {"Cellar Toad", "Sticky Tongue"}, {"Gnat Swarm", "Stinging Cloud"},
    {"Ditch Goblin", "Rusty Dagger"}, {"Burrow Snake", "Poison Fangs"}, {"Thorn Imp", "Thorn Whip"},
    {"Bog Wisp", "Cold Light"}, {"Tunnel Kobold", "Pick Axe"}, {"Carrion Crow", "Sharp Beak"},
    {"Moss Troll", "Mossy Club"}, {"Stone Beetle", "Iron Mandibles"}, {"Hedge Wolf", "Claws"},
    {"Cutpurse", "Short Sword"}, {"Cave Bear", "Mighty Paws"}, {"Grave Ghoul", "Rotting Claws"},
    {"Marsh Hag", "Cursed Broom"}, {"Iron Boar", "Tusks"}, {"Barrow Wight", "Icy Touch"},
    {"Hill Ogre", "Tree Trunk"}, {"Crypt Knight", "Black Blade"}, {"Frost Wolf", "Frozen Jaws"},
    {"Dune Serpent", "Crushing Coils"}, {"Bone Golem", "Bone Hammer"}, {"Swamp Wyrm", "Acid Breath"},
    {"Night Stalker", "Silent Knife"}, {"Fire Salamander", "Fire Spit"}, {"Storm Harpy", "Lightning Talons"},
    {"Obsidian Troll", "Stone Fists"}, {"Shadow Lurker", "Dark Tendrils"}, {"Granite Giant", "Boulder"},
    {"Blood Bat", "Draining Bite"}, {"Basilisk", "Petrifying Gaze"}, {"Ash Wraith", "Burning Ash"},
    {"Thunder Griffin", "Thunder Claws"}, {"Deep Kraken", "Crushing Arms"}, {"Plague Bringer", "Rotting Plague"},
    {"Ember Drake", "Ember Breath"}, {"Void Shade", "Soul Chill"}, {"Cinder Dragon", "Cinder Breath"},
    {"Mountain Dragon", "Mountain's Fury"},
};
// MonsterFile indexes this table with the record number, so a count that did not match would run
// past the end or leave kinds out. Its divisor 4 is the number of guises, and has to change with
// kGuises.
static_assert(std::size(kMonsters) * std::size(kGuises) == kMonsterCount);

// Offsets within one record. A string takes a length byte and then its room, so the name fills 0
// to 64 and the gold starts at 65; the weapon fills 69 to 129 and the experience starts at 130.
constexpr std::size_t kMonsterName = 0, kMonsterNameRoom = 64;
constexpr std::size_t kMonsterGold = 65;
constexpr std::size_t kWeaponName = 69, kWeaponNameRoom = 60;
constexpr std::size_t kMonsterExperience = 130;
constexpr std::size_t kMonsterHitPoints = 134;

// Each name InitLordDirectory writes has to be here, the shipped ones included, since only these
// are looked for before files are replaced without --force.
const char* kMadeFiles[] = {"PLAYER.DAT", "3RDPARTY.DAT", "LENEMY.DAT", "PROPERTY.DAT", "COMMCHEST.DAT"};
// The first name is also the probe by which ShippedDirectory recognises the build tree's data
// directory.
const char* kShippedFiles[] = {"PROPERTY.DAT", "COMMCHEST.DAT"};

// Written as the module writes its files: a new file only under its own
// name, never through a link (dangling or leading out of the directory).
bool WriteLordFile(const std::string& dir, const char* name, const std::string& bytes) {
  if (int e = CreateFileWithBytes((fs::path(dir) / name).string(), bytes)) {
    std::fprintf(stderr, "lordsim: cannot write %s/%s (DOS error %d)\n", dir.c_str(), name, e);
    return false;
  }
  return true;
}

std::string PlayerFile() {
  std::string bytes;
  int index = 0;
  for (const SamplePlayer& p : kPlayers) {
    // Zeroed anew for each player, because MakeStartingPlayer sets only some of the fields and the
    // rest go to the file as they are here.
    uint8_t rec[kHostRecordSize] = {};
    MakeStartingPlayer(rec, p.alias, std::string(p.firstName) + " " + p.lastName, p.level, index);
    bytes.append(reinterpret_cast<const char*>(rec), sizeof rec);
    ++index;
  }
  return bytes;
}

// Everything rises with the level (record / 10), and within a level too.
std::string MonsterFile() {
  std::string bytes;
  for (int i = 0; i < kMonsterCount; ++i) {
    uint8_t rec[kMonsterRecordSize] = {};
    // Record 37 gives t = 3 and sub = 7, and is a Grey Moss Troll (kind 9, guise 1).
    int t = i / 10, sub = i % 10;
    const auto& kind = kMonsters[i / 4];
    PutPString(rec + kMonsterName, kMonsterNameRoom, std::string(kGuises[i % 4]) + " " + kind[0]);
    PutPString(rec + kWeaponName, kWeaponNameRoom, kind[1]);
    // For record 37 this is 10 + 540 + 120 + 140 = 810 gold. The step within a level is small
    // enough that its last monster stays below the first of the next: 55 against 110 at the first
    // change.
    PutI32(rec + kMonsterGold, 10 + t * t * 60 + t * 40 + sub * (t + 1) * 5);
    PutI32(rec + kMonsterExperience, 3 + t * t * 15 + t * 8 + sub * (t + 1));
    PutI32(rec + kMonsterHitPoints, 5 + t * t * 12 + t * 15 + sub * (t + 1));
    bytes.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  return bytes;
}
}  // namespace

void MakeStartingPlayer(uint8_t* rec, const std::string& alias, const std::string& userName, int level, int index) {
  int l = level;
  PutPString(rec + kAliasOffset, kAliasRoom, alias);
  PutPString(rec + HostField::userName, HostField::userNameRoom, userName);
  // Level 12 gets 240 + 720 = 960. The field is 16 bits wide, and the sum fits it up to level 78.
  PutI16(rec + HostField::hitPoints, static_cast<int16_t>(20 * l + 5 * l * l));
  PutI16(rec + HostField::forestFights, static_cast<int16_t>(15 + l / 2));
  PutI32(rec + HostField::gold, 150 * l * l + 37 * index);
  PutI32(rec + HostField::bank, 1000 * l * l);
  PutI16(rec + HostField::charm, static_cast<int16_t>(2 * l + 3));
  PutI16(rec + HostField::level, static_cast<int16_t>(l));
  // Level 12 already gives 172800, more than 16 bits hold.
  PutI32(rec + HostField::experience, 100 * l * l * l);
  // Set, so that a visit cut short shows up as these going to 0.
  rec[HostField::exitFlagA] = 1;
  rec[HostField::exitFlagB] = 1;
}

int InitLordDirectory(const std::string& dir, bool force) {
  std::error_code ec;
  // The error code is not looked at, as the test below decides: a directory that was there already
  // will do, a plain file of that name will not.
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) {
    std::fprintf(stderr, "lordsim: cannot make the directory %s\n", dir.c_str());
    return 1;
  }
  // All names are checked before the first write, so a refusal leaves the directory's files as
  // they were and lists every clash at once.
  if (!force) {
    bool clash = false;
    for (const char* name : kMadeFiles) {
      // As the files are written: in any case, and a link (dangling too) counts.
      struct stat st;
      if (::lstat(HostPath((fs::path(dir) / name).string()).c_str(), &st) == 0) {
        std::fprintf(stderr, "lordsim: %s/%s exists already\n", dir.c_str(), name);
        clash = true;
      }
    }
    if (clash) {
      std::fprintf(stderr, "lordsim: nothing written; use --force to replace the files\n");
      return 1;
    }
  }
  const std::pair<const char*, std::string> made[] = {
      {"PLAYER.DAT", PlayerFile()}, {"3RDPARTY.DAT", ""}, {"LENEMY.DAT", MonsterFile()}};
  // A failed write ends the run with 1, and the files written before it stay.
  for (const auto& [name, bytes] : made) {
    if (!WriteLordFile(dir, name, bytes)) return 1;
  }
  fs::path data = ShippedDirectory("data", "", kShippedFiles[0]);
  for (const char* name : kShippedFiles) {
    std::string bytes;
    // A missing shipped file is only a warning: the run goes on and can still return 0, and with
    // --force an older copy in the directory stays as it was.
    if (!ReadProgramFile((data / name).string(), bytes)) {
      std::fprintf(stderr, "lordsim: warning: %s not found, not copied\n", (data / name).c_str());
      continue;
    }
    if (!WriteLordFile(dir, name, bytes)) return 1;
  }
  std::printf("LORD directory %s ready: %zu players, %d monsters\n", dir.c_str(), std::size(kPlayers),
              kMonsterCount);
  return 0;
}
