/*
 * Keeps one temporary directory per object, fills it with the files a game run expects and removes
 * it on destruction. The writers build a whole file in memory and hand it to Write, which replaces
 * the old content; the readers load a file whole and pick out a line or a record. A player's place
 * in the vector is also its record index, the one Player takes.
 */
#include "tests/support/lord_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/le.h"
#include "game/squares/squares.h"

LordDir::LordDir(const std::string& under) {
  // mkdtemp overwrites the X's in place, so it needs a writable string.
  std::string tmpl = (under.empty() ? std::string("/tmp") : under) + "/deedcroft-test-XXXXXX";
  char* p = ::mkdtemp(tmpl.data());
  path_ = p ? p : "/tmp";
}

LordDir::~LordDir() {
  // Only a directory this made: never /tmp itself after a failed mkdtemp.
  const std::size_t slash = path_.rfind('/');
  // The prefix is 15 characters long. Setting the variable to any value, even an empty one, keeps
  // the directory.
  if (slash != std::string::npos && path_.compare(slash + 1, 15, "deedcroft-test-") == 0 &&
      !std::getenv("DEED_KEEP_TEST_DIRS")) {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
}

void LordDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(File(name), std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string LordDir::Read(const std::string& name) const {
  std::ifstream f(File(name), std::ios::binary);
  if (!f) return "";
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string LordDir::DropLine(const std::string& node, int line) const {
  std::string text = Read("INFO." + node);
  std::size_t at = 0;
  for (int i = 1; i < line; ++i) {
    at = text.find("\r\n", at);
    if (at == std::string::npos) return "(missing)";
    at += 2;
  }
  return text.substr(at, text.find("\r\n", at) - at);
}

bool LordDir::Exists(const std::string& name) const { return ::access(File(name).c_str(), F_OK) == 0; }
void LordDir::Remove(const std::string& name) const { ::unlink(File(name).c_str()); }

HostPlayerRecord MakePlayerRecord(const TestPlayer& p, int index) {
  HostPlayerRecord r;
  // Must come before the setters, which overwrite their own fields. The index shifts the pattern,
  // so records differ: byte 1 of player 2 is 0xA0 + 9.
  for (std::size_t i = 0; i < kHostRecordSize; ++i) r.raw[i] = static_cast<uint8_t>(0xA0 + (i * 7 + index) % 50);
  PutPString(r.raw + 0, 20, p.alias);
  PutPString(r.raw + HostField::userName, HostField::userNameRoom, p.firstName + " " + p.lastName);
  r.setHitPoints(p.hitPoints);
  r.setGold(p.gold);
  r.setBank(p.bank);
  r.setCharm(p.charm);
  PutI16(r.raw + HostField::level, p.level);
  r.setExperience(p.experience);
  r.setForestFights(10);
  r.setHorse(0);
  r.setWeirdEvent(0);
  r.raw[HostField::exitFlagA] = 1;
  r.raw[HostField::exitFlagB] = 1;
  return r;
}

void LordDir::WritePlayers(const std::vector<TestPlayer>& players) const {
  std::string bytes;
  for (std::size_t i = 0; i < players.size(); ++i) {
    HostPlayerRecord r = MakePlayerRecord(players[i], static_cast<int>(i));
    bytes.append(reinterpret_cast<const char*>(r.raw), kHostRecordSize);
  }
  Write("PLAYER.DAT", bytes);
}

HostPlayerRecord LordDir::Player(int index) const {
  HostPlayerRecord r;
  std::string all = Read("PLAYER.DAT");
  std::size_t at = static_cast<std::size_t>(index) * kHostRecordSize;
  // For an index past the end of the file, the record stays as constructed.
  if (all.size() >= at + kHostRecordSize)
    for (std::size_t i = 0; i < kHostRecordSize; ++i) r.raw[i] = static_cast<uint8_t>(all[at + i]);
  return r;
}

void LordDir::WriteDropFile(const std::string& node, int record, const TestPlayer& p, int minutes, int port) const {
  DropInfo d;
  d.recordNumber = static_cast<uint32_t>(record);
  d.graphicsMode = 3;
  d.minutesLeft = minutes;
  d.alias = p.alias;
  d.firstName = p.firstName;
  d.lastName = p.lastName;
  d.commPort = static_cast<uint8_t>(port);
  // Port 0 means a local player, so both speeds are 0 too.
  d.callerBaud = port ? 38400 : 0;
  d.portBaud = port ? 38400 : 0;
  d.fossilDriver = true;
  d.hostFlagLine = "0";
  Write("INFO." + node, FormatDropFile(d));
}

void LordDir::InstallShippedData() const {
  for (const char* name : {"PROPERTY.DAT", "COMMCHEST.DAT"}) {
    std::ifstream f(std::string(DEED_BUILD_DIR) + "/data/" + name, std::ios::binary);
    // A file absent from the build is skipped silently; the case then runs without it.
    if (!f) continue;
    std::stringstream ss;
    ss << f.rdbuf();
    Write(name, ss.str());
  }
}

void LordDir::WriteMonsters(int count) const {
  std::string bytes;
  uint8_t rec[kMonsterRecordSize] = {};
  for (int i = 0; i < count; ++i) {
    MonsterRecord m;
    m.monsterName = "Cave Rat " + std::to_string(i);
    m.weaponName = "Teeth";
    // Record 0 has 10 gold, 5 experience and 5 hit points; record 9 has 100, 50 and 32.
    m.monsterGold = 10 * (i + 1);
    m.monsterExperience = 5 * (i + 1);
    m.monsterHitPoints = 5 + 3 * i;
    EncodeMonsterRecord(m, rec);
    bytes.append(reinterpret_cast<const char*>(rec), kMonsterRecordSize);
  }
  Write("LENEMY.DAT", bytes);
}
