// Names that cannot be trusted, on the real deedcr: the caller's first
// name, last name and alias from the drop file, and names that an older
// version or another tool left in PROPERTY.DAT and DCR.DAT, carrying escape
// sequences, OSC, BEL, DEL and NUL. No caller's stream holds an escape
// sequence that came from a name, no log line holds a control byte, names
// are stored as shown, and a caller whose old record holds the raw name is
// still found as that caller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/shown_text.h"
#include "game/property/property.h"
#include "game/records/daily_record.h"
#include "tests/support/lord_dir.h"
#include "tests/support/pty_process.h"

namespace {
const std::string kDeedcr = std::string(DEED_BUILD_DIR) + "/deedcr";

// What a caller's real name carried in the field: a window title, then a
// cleared screen asking for the password in blinking, then hidden, text.
const std::string kTitle = "\x1b]2;OWNED-BY-A\x07";
const std::string kPhish = "\x1b[2J\x1b[1;1H\x1b[5mSYSTEM: enter your BBS password\x1b[8m";

int Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_mday;
}

TestPlayer Eve(const std::string& first = "Eve", const std::string& last = "Archer", const std::string& alias = "`!Eve") {
  TestPlayer p;
  p.firstName = first;
  p.lastName = last;
  p.alias = alias;
  return p;
}

// One DCR.DAT record with these names as bytes, whatever they hold.
std::string DailyRecordBytes(const std::string& realName, const std::string& alias, int day, int32_t money) {
  std::string bytes(kDailyRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  PutPString(p, 255, realName);
  PutPString(p + 256, 255, alias);
  PutI16(p + 512, static_cast<int16_t>(day));
  PutI16(p + 514, 7);
  PutI32(p + 516, money);
  PutI16(p + 526, 5);
  return bytes;
}

// Every property owned by a name planted raw, with the weekly pass due, so
// that the maintenance screen shows them to whoever starts next.
void PlantOwnersAndDueMaintenance(const LordDir& dir) {
  std::string props = dir.Read("PROPERTY.DAT");
  for (std::size_t at = 0; at + kPropertyRecordSize <= props.size(); at += kPropertyRecordSize) {
    auto* p = reinterpret_cast<uint8_t*>(props.data() + at);
    PutPString(p + 260, 255, "Mal" + kTitle + " Ware");
    PutPString(p + 516, 255, "Mal" + kPhish);
    PutI16(p + 776, kPropertyOwned);
  }
  PutPString(reinterpret_cast<uint8_t*>(props.data()), 255, "Inn\x7fYard");
  dir.Write("PROPERTY.DAT", props);
  dir.Write("DCRDATE.DAT", std::string("\x05\x00\x08", 3));
}

struct NameRow {
  const char* name;
  TestPlayer caller;
  std::function<void(const LordDir&)> arrange;
  std::vector<std::string> shown;  // texts the caller's stream holds, as shown
  bool refused;                    // the visit is refused as today's second
  std::string storedRealName;      // DCR.DAT's only record afterwards, raw bytes
  std::string storedAlias;
  int32_t storedMoney;
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

// The control bytes of a log: only line ends may stand there.
std::string ControlBytesIn(const std::string& log) {
  std::string found;
  for (char c : log)
    if (IsControlByte(static_cast<unsigned char>(c)) && c != '\n') found += "\\x" + std::to_string(static_cast<unsigned char>(c)) + " ";
  return found;
}

class HostileNames : public ::testing::TestWithParam<NameRow> {};

TEST_P(HostileNames, NoEscapeSequenceFromANameReachesAScreenOrALog) {
  const NameRow& row = GetParam();
  LordDir dir, logs;
  dir.WritePlayers({row.caller});
  dir.InstallShippedData();
  dir.WriteMonsters();
  dir.WriteDropFile("1", 0, row.caller, 30, 1);
  if (row.arrange) row.arrange(dir);
  {
    PtyProcess p({kDeedcr, "1", dir.path()}, dir.path(), {"DEEDCR_LOG=" + logs.File("deedcr.log")});
    if (row.refused) {
      ASSERT_TRUE(p.WaitFor("to tired to make the journey", 20000)) << p.errors();
      p.Send(" ");
    } else {
      ASSERT_TRUE(p.WaitFor("< Tap a Key >", 20000)) << p.errors();
      p.Send(" ");
      ASSERT_TRUE(p.WaitFor("SEE THE RULES")) << p.errors();
      p.HangUp();
    }
    EXPECT_EQ(p.Wait(), 0) << p.errors();
    const std::string& stream = p.output();
    EXPECT_EQ(stream.find("\x1b]"), std::string::npos) << "an OSC sequence reached the caller";
    EXPECT_EQ(stream.find("OWNED-BY-A\x07"), std::string::npos);
    EXPECT_EQ(stream.find("\x1b[5mSYSTEM"), std::string::npos);
    EXPECT_EQ(stream.find("password\x1b[8m"), std::string::npos);
    EXPECT_EQ(stream.find('\x7f'), std::string::npos);
    for (const std::string& text : row.shown) EXPECT_NE(stream.find(text), std::string::npos) << text;
    EXPECT_EQ(ControlBytesIn(p.errors()), "") << p.errors();
  }
  EXPECT_EQ(ControlBytesIn(logs.Read("deedcr.log")), "") << logs.Read("deedcr.log");
  // LORD gets its lines back as it wrote them.
  EXPECT_EQ(dir.DropLine("1", 6), row.caller.alias);
  EXPECT_EQ(dir.DropLine("1", 7), row.caller.firstName);
  EXPECT_EQ(dir.DropLine("1", 8), row.caller.lastName);
  const std::string daily = dir.Read("DCR.DAT");
  ASSERT_EQ(daily.size(), kDailyRecordSize) << "one record for the caller";
  const auto* rec = reinterpret_cast<const uint8_t*>(daily.data());
  EXPECT_EQ(GetPString(rec, 255), row.storedRealName);
  EXPECT_EQ(GetPString(rec + 256, 255), row.storedAlias);
  EXPECT_EQ(GetI32(rec + 516), row.storedMoney);
}

const std::string kOldName = "Eve" + kTitle;

INSTANTIATE_TEST_SUITE_P(
    RealVisit, HostileNames,
    ::testing::Values(
        NameRow{"AliasWithTitleAndPhishing", Eve("Eve", "Archer", "`!Eve" + kTitle + kPhish), nullptr,
                {"Eve" + ShownText(kTitle + kPhish)}, false, "Eve Archer", "`!Eve" + ShownText(kTitle + kPhish),
                10000},
        NameRow{"FirstNameWithTitle", Eve("Eve" + kTitle), nullptr, {}, false, "Eve" + ShownText(kTitle) + " Archer",
                "`!Eve", 10000},
        NameRow{"LastNameWithPhishingAndDel", Eve("Eve", "Archer" + kPhish + "\x7f"), nullptr, {}, false,
                "Eve Archer" + ShownText(kPhish + "\x7f"), "`!Eve", 10000},
        NameRow{"NulInTheFirstName", Eve(std::string("Ev\0e", 4)), nullptr, {}, false, "Ev.e Archer", "`!Eve", 10000},
        // The attack as it was seen: the weekly pass shows the owners'
        // names to the next caller.
        NameRow{"OwnerNamesInPropertyFile", Eve(), PlantOwnersAndDueMaintenance,
                {"Owners Real Name: Mal" + ShownText(kTitle) + " Ware", "Owners Alias: Mal" + ShownText(kPhish),
                 "Property Name: Inn.Yard", "Owners Real Name: No-one"},
                false, "Eve Archer", "`!Eve", 10000},
        // Records of an older version hold the raw name: still the caller's.
        NameRow{"OldRecordWithTheRawNameStampedToday", Eve(kOldName),
                [](const LordDir& dir) { dir.Write("DCR.DAT", DailyRecordBytes(kOldName + " Archer", kOldName, Today(), 4321)); },
                {}, true, kOldName + " Archer", kOldName, 4321},
        NameRow{"OldRecordWithTheRawNameAnotherDay", Eve(kOldName),
                [](const LordDir& dir) {
                  dir.Write("DCR.DAT", DailyRecordBytes(kOldName + " Archer", kOldName, Today() % 28 + 1, 4321));
                },
                {}, false, ShownText(kOldName) + " Archer", ShownText(kOldName), 4321}),
    [](const auto& info) { return std::string(info.param.name); });

// The sysop's messages at a start that cannot go on name what was looked
// for; a path with control bytes in it shows them escaped in every log and
// as "." on the console.
struct StartRow {
  const char* name;
  std::function<std::string(const LordDir&)> lordDirectory;  // the second parameter
  int exitCode;
  std::vector<std::string> logLines;  // texts of standard error and the log file
};

void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

class StartMessages : public ::testing::TestWithParam<StartRow> {};

TEST_P(StartMessages, NameThePathAndKeepControlBytesOutOfTheLogs) {
  const StartRow& row = GetParam();
  LordDir dir, logs;
  const std::string lordDirectory = row.lordDirectory(dir);
  PtyProcess p({kDeedcr, "1", lordDirectory}, dir.path(), {"DEEDCR_LOG=" + logs.File("deedcr.log")});
  EXPECT_EQ(p.Wait(), row.exitCode) << p.errors();
  const std::string log = logs.Read("deedcr.log");
  for (const std::string& text : row.logLines) {
    EXPECT_NE(p.errors().find(text), std::string::npos) << text << "\n" << p.errors();
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  EXPECT_EQ(ControlBytesIn(p.errors()), "") << p.errors();
  EXPECT_EQ(ControlBytesIn(log), "") << log;
  // The local console (the pty here) shows no escape sequence of the path.
  EXPECT_EQ(p.output().find("\x1b]"), std::string::npos);
  EXPECT_EQ(p.output().find("PWN\x07"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    RealStart, StartMessages,
    ::testing::Values(
        StartRow{"NoSuchDirectory", [](const LordDir&) { return std::string("/nonexistent/lord"); }, 0,
                 {"The INFO.* file was ** NOT ** found!!!", "(looked for /nonexistent/lord/INFO.1)"}},
        StartRow{"DirectoryNameWithEscapes",
                 [](const LordDir& dir) {
                   const std::string odd = dir.File("x\x1b[2J\x1b]2;PWN\x07y");
                   EXPECT_EQ(::mkdir(odd.c_str(), 0755), 0);
                   return odd;
                 },
                 0, {"(looked for ", "/x\\x1b[2J\\x1b]2;PWN\\x07y/INFO.1)"}},
        // There but not readable: what failed, and the run time's report.
        StartRow{"DropFileIsADirectory",
                 [](const LordDir& dir) {
                   EXPECT_EQ(::mkdir(dir.File("INFO.1").c_str(), 0755), 0);
                   return dir.path();
                 },
                 5, {"Cannot read the drop file ", "/INFO.1: ", "Runtime error 5 at ReadDropFile (INFO.1)."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
