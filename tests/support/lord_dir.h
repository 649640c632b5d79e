// A temporary LORD directory for a test case, with helpers to write LORD's
// files as LORD would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/host_player.h"

struct TestPlayer {
  std::string firstName = "Ann";
  std::string lastName = "Archer";
  std::string alias = "`!Ann";
  int16_t level = 3;
  int16_t hitPoints = 40;
  int32_t gold = 500;
  int32_t bank = 2000;
  int16_t charm = 10;
  int32_t experience = 1200;
};

class LordDir {
 public:
  // A fresh empty directory in /tmp, or under `under` (a mount of a shared
  // file system, say).
  explicit LordDir(const std::string& under = "");
  ~LordDir();
  LordDir(const LordDir&) = delete;
  LordDir& operator=(const LordDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;  // "" when missing
  bool Exists(const std::string& name) const;
  // Line `line` (from 1) of INFO.<node>; "(missing)" when the file is shorter.
  std::string DropLine(const std::string& node, int line) const;
  void Remove(const std::string& name) const;

  // PLAYER.DAT with these players (236-byte records; other bytes patterned
  // so that a write that disturbs them shows).
  void WritePlayers(const std::vector<TestPlayer>& players) const;
  HostPlayerRecord Player(int index) const;
  // INFO.<node> for a player, local (port 0) or on a line.
  void WriteDropFile(const std::string& node, int record, const TestPlayer& p, int minutes = 60, int port = 0) const;
  // The shipped data files from the build (PROPERTY.DAT, COMMCHEST.DAT).
  void InstallShippedData() const;
  // A LENEMY.DAT of `count` monsters whose strength rises with the record.
  void WriteMonsters(int count = 160) const;

 private:
  std::string path_;
};

// One 236-byte PLAYER.DAT record for a test player.
HostPlayerRecord MakePlayerRecord(const TestPlayer& p, int index);
