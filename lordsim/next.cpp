// `lordsim next`: the first player who may still visit the module today.
#include <cstdio>
#include <ctime>

#include "common/le.h"
#include "door/host_player.h"
#include "lordsim/files.h"
#include "lordsim/lordsim.h"

namespace {
// The module's DCR.DAT: 528-byte records keyed by "First Last" at offset 0,
// the day of the month of the last visit at offset 512.
constexpr std::size_t kDailySize = 528;
constexpr std::size_t kDailyNameRoom = 255;
constexpr std::size_t kVisitDay = 512;

int TodayOfMonth() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mday;
}

// The module takes the first record with the caller's name.
bool VisitedToday(const std::string& daily, const std::string& name, int today) {
  for (std::size_t at = 0; at + kDailySize <= daily.size(); at += kDailySize) {
    auto rec = reinterpret_cast<const uint8_t*>(daily.data()) + at;
    if (GetPString(rec, kDailyNameRoom) == name) return GetI16(rec + kVisitDay) == today;
  }
  return false;
}
}  // namespace

int NextPlayer(const std::string& dir) {
  std::string players, daily;
  if (!ReadWholeFile(dir + "/PLAYER.DAT", players)) {
    std::fprintf(stderr, "lordsim: %s/PLAYER.DAT not found\n", dir.c_str());
    return 1;
  }
  ReadWholeFile(dir + "/DCR.DAT", daily);  // none yet: nobody has visited
  int today = TodayOfMonth();
  for (std::size_t n = 0; (n + 1) * kHostRecordSize <= players.size(); ++n) {
    auto rec = reinterpret_cast<const uint8_t*>(players.data()) + n * kHostRecordSize;
    if (!VisitedToday(daily, GetPString(rec + HostField::userName, HostField::userNameRoom), today)) {
      std::printf("%zu\n", n);
      return 0;
    }
  }
  return 1;
}
