// `lordsim next`: the first player who may still visit the module today.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/le.h"
#include "door/host_player.h"
#include "game/records/daily_record.h"
#include "lordsim/files.h"
#include "lordsim/lordsim.h"

int TodayOfMonth() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mday;
}

bool VisitedToday(const std::string& daily, const std::string& name, int today) {
  for (std::size_t at = 0; at + kDailyRecordSize <= daily.size(); at += kDailyRecordSize) {
    DailyRecord r;
    DecodeDailyRecord(reinterpret_cast<const uint8_t*>(daily.data()) + at, r);
    if (r.realName == name) return r.visitDay == today;
  }
  return false;
}

int NextPlayer(const std::string& dir) {
  std::string players, daily;
  if (!ReadWholeFile(dir + "/PLAYER.DAT", players)) {
    std::fprintf(stderr, "lordsim: cannot read %s/PLAYER.DAT: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  ReadWholeFile(dir + "/DCR.DAT", daily);  // none yet: nobody has visited
  int today = TodayOfMonth();
  for (std::size_t n = 0; (n + 1) * kHostRecordSize <= players.size(); ++n) {
    auto rec = reinterpret_cast<const uint8_t*>(players.data()) + n * kHostRecordSize;
    std::string name = GetPString(rec + HostField::userName, HostField::userNameRoom);
    if (!VisitedToday(daily, name, today)) {
      std::printf("%zu\n", n);
      std::fprintf(stderr, "Demo player %zu, %s, has not played today.\n", n, name.c_str());
      return 0;
    }
  }
  return 1;
}
