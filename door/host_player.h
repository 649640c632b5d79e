// The caller's record of LORD's PLAYER.DAT, held whole for the visit.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::size_t kHostRecordSize = 236;

// Offsets of the fields the module reads or writes; every other byte is
// written back exactly as read.
namespace HostField {
inline constexpr std::size_t userName = 21;  // length byte + up to 50
inline constexpr std::size_t userNameRoom = 50;
inline constexpr std::size_t hitPoints = 72;
inline constexpr std::size_t forestFights = 105;
inline constexpr std::size_t gold = 109;
inline constexpr std::size_t bank = 113;
inline constexpr std::size_t charm = 121;
inline constexpr std::size_t level = 127;
inline constexpr std::size_t exitFlagA = 155;
inline constexpr std::size_t experience = 158;
inline constexpr std::size_t exitFlagB = 170;
inline constexpr std::size_t horse = 180;
inline constexpr std::size_t weirdEvent = 229;
}  // namespace HostField

struct HostPlayerRecord {
  uint8_t raw[kHostRecordSize] = {};

  std::string userName() const;
  int16_t hitPoints() const;
  void setHitPoints(int16_t v);
  int16_t forestFights() const;
  void setForestFights(int16_t v);
  int32_t gold() const;
  void setGold(int32_t v);
  int32_t bank() const;
  void setBank(int32_t v);
  int16_t charm() const;
  void setCharm(int16_t v);
  int16_t level() const;
  int32_t experience() const;
  void setExperience(int32_t v);
  int16_t horse() const;
  void setHorse(int16_t v);
  int16_t weirdEvent() const;
  void setWeirdEvent(int16_t v);
  void clearExitFlags();
};

extern HostPlayerRecord hostPlayer;
extern bool hostRecordLoaded;

void LoadHostPlayer();
// Writes the record back over the caller's own in PLAYER.DAT; true when it
// was written (a file that no longer holds it is left as it is).
bool SaveHostPlayer();
// As SaveHostPlayer, and on the disk itself before it returns: for a debit
// of LORD's bank that must outlast a power cut before its credit is written.
bool SaveHostPlayerThrough();
void SaveHostPlayerOnCutShort();
// The door's exit step's save: as SaveHostPlayer, but a failed write hands
// its DOS error back (0: none) instead of ending the program there, so that
// the drop file and the line are still seen to before it is reported.
int SaveHostPlayerKeepingError();
// The run time's error report of a failed save.
[[noreturn]] void HostPlayerSaveFailed(int dosError);
