/*
 * Prepares a directory, runs the real server on it and learns the ports from the server's own
 * output; the helpers read records and check text. The order matters: init has ended before serve
 * starts, and the ports are parsed after the start text has shown.
 */
#include "tests/support/serve_process.h"

#include <gtest/gtest.h>

#include "game/records/daily_record.h"

namespace {
const std::string kSim = DEED_BUILD_DIR "/lordsim";
}  // namespace

int ServePort(const std::string& log, const std::string& transport) {
  std::size_t at = log.find(transport + " on ");
  if (at != std::string::npos) at = log.find(" port ", at);
  // The 6 is the length of " port ", and stoi stops at the first non-digit, so "telnet on ADDRESS
  // port 4000" gives 4000.
  return at == std::string::npos ? 0 : std::stoi(log.substr(at + 6));
}

ServeProcess::ServeProcess(int nodes, const std::string& deedcr, const std::vector<std::string>& options) {
  PtyProcess init({kSim, "init", dir.path()}, dir.path());
  EXPECT_EQ(init.Wait(), 0) << init.errors();
  std::vector<std::string> argv{kSim, "serve", dir.path(), "--port", "0", "--nodes", std::to_string(nodes)};
  if (!deedcr.empty()) argv.insert(argv.end(), {"--deedcr", deedcr});
  argv.insert(argv.end(), options.begin(), options.end());
  process = std::make_unique<PtyProcess>(argv, "/");
  // A constructor cannot use ASSERT, so a failed start is recorded and the ports stay 0.
  if (!process->WaitFor("nodes 1 to")) {
    ADD_FAILURE() << process->output() << process->errors();
    return;
  }
  port = ServePort(process->output(), "telnet");
  rloginPort = ServePort(process->output(), "rlogin");
  webPort = ServePort(process->output(), "web");
}

std::vector<std::string> DailyNames(const LordDir& dir) {
  std::string bytes = dir.Read("DCR.DAT");
  std::vector<std::string> names;
  // An incomplete record at the end is left out.
  for (std::size_t at = 0; at + kDailyRecordSize <= bytes.size(); at += kDailyRecordSize) {
    DailyRecord r;
    DecodeDailyRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at), r);
    names.push_back(r.realName);
  }
  return names;
}

bool IsUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra)) return false;
    // The mask keeps the lead byte's 5, 4 or 3 payload bits. E2 98 BB starts as 2, becomes 98 hex
    // and then 263B hex.
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 80 hex that two bytes must reach, so the overlong form is
    // refused.
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moving on by one counts overlapping matches: "aa" is in "aaa" twice.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}
