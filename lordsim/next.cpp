// `lordsim next`: the first player who may still visit the module today.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/le.h"
#include "door/host_player.h"
#include "game/records/daily_record.h"
#include "lordsim/files.h"
#include "lordsim/lordsim.h"

// Finds the first player without a visit today by matching the names in PLAYER.DAT with the daily
// records in DCR.DAT. NextPlayer reads both files whole, takes the names in record order and
// passes them with the local day of the month to VisitedToday, whose answers line up with the
// names by index. That index is also the record number printed.
int TodayOfMonth() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mday;
}

std::vector<bool> VisitedToday(const std::string& daily, const std::vector<std::string>& names, int today) {
  std::vector<bool> visited(names.size(), false);
  // Players who share a name share one entry and get the same answer.
  std::unordered_map<std::string, std::vector<std::size_t>> undecided;  // name: where it is in `names`
  for (std::size_t i = 0; i < names.size(); ++i) undecided[names[i]].push_back(i);
  // Stops early once each name is decided; a partial record at the end is ignored.
  for (std::size_t at = 0; !undecided.empty() && at + kDailyRecordSize <= daily.size(); at += kDailyRecordSize) {
    DailyRecord r;
    DecodeDailyRecord(reinterpret_cast<const uint8_t*>(daily.data()) + at, r);
    auto found = undecided.find(r.realName);
    if (found == undecided.end()) continue;
    for (std::size_t i : found->second) visited[i] = r.visitDay == today;
    // The first record of a name settles it: with days 4 and 5 on file and today 5, the answer is
    // no.
    undecided.erase(found);
  }
  return visited;
}

int NextPlayer(const std::string& dir) {
  std::string players, daily;
  if (!ReadWholeFile(dir + "/PLAYER.DAT", players)) {
    std::fprintf(stderr, "lordsim: cannot read %s/PLAYER.DAT: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  ReadWholeFile(dir + "/DCR.DAT", daily);  // none yet: nobody has visited
  std::vector<std::string> names;
  for (std::size_t at = 0; at + kHostRecordSize <= players.size(); at += kHostRecordSize)
    names.push_back(GetPString(reinterpret_cast<const uint8_t*>(players.data()) + at + HostField::userName,
                               HostField::userNameRoom));
  const std::vector<bool> visited = VisitedToday(daily, names, TodayOfMonth());
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (!visited[n]) {
      std::printf("%zu\n", n);
      std::fprintf(stderr, "Demo player %zu, %s, has not played today.\n", n, names[n].c_str());
      return 0;
    }
  }
  return 1;
}
