// Rent letters in the owner's MAIL<n>.DAT, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "tests/property/property_fixtures.h"

namespace {
// The two forms for Castle Stable, rent 520, paid by "`!Ann".
const std::string kCardLetter =
    "\r\n`2"
    "\r\n`2"
    "\r\n`%     -*- Deedcroft Bank notifies you about your Renter -*-"
    "\r\n`2 -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-"
    "\r\n`2`9The Deedcroft bank sends you a letter saying how nice the stay at"
    "\r\n`2`%Castle Stable`9 was.They have sent you a check for the rent owed"
    "\r\n`2`9You have recieved a check for `%520`9 GOLD from `!Ann"
    "\r\n`b520";
const std::string kQuickLetter =
    "\r`2"
    "\r`%     -*- Deedcroft Bank notifies you about your Renter -*-"
    "\r`2 -=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-"
    "\r`2`9The Deedcroft bank sends you a letter saying how nice the stay at"
    "\r`2`%Castle Stable`9 was.They have sent you a check for the rent owed"
    "\r`2`9You have recieved a check for `%520`9 GOLD from `!Ann"
    "\r`G520";

ChildResult Letter(const LordDir& dir, int32_t recipient, LetterForm form, const std::string& propertyName = "Castle Stable",
                   const std::string& alias = "`!Ann") {
  return RunInChild(dir.path(), nullptr, [&] {
    currentProperty = PropertyRecord{};
    currentProperty.propertyName = propertyName;
    currentProperty.rent = 520;
    dropInfo.alias = alias;
    WriteRentLetter(recipient, form);
  });
}
}  // namespace

TEST(RentLetter, BothFormsIntoNewOrExistingFiles) {
  const std::string old = "`2An older letter\r\n`2from LORD";
  const std::string farMark = std::string("early\x1a", 6) + std::string(200, 'x');
  struct Case {
    const char* what;
    LetterForm form;
    bool exists;
    std::string before;
    std::string expected;
  };
  const Case cases[] = {
      {"card form, new file", LetterForm::Card, false, "", kCardLetter},
      {"quick form, new file", LetterForm::Quick, false, "", kQuickLetter},
      {"added behind the last byte", LetterForm::Quick, true, old, old + kQuickLetter},
      {"empty file", LetterForm::Card, true, "", kCardLetter},
      {"Ctrl-Z end mark overwritten", LetterForm::Card, true, old + "\x1a", old + kCardLetter},
      {"file cut at the Ctrl-Z", LetterForm::Quick, true, old + "\x1a" + "junk\x1a", old + kQuickLetter},
      {"Ctrl-Z before the last 128 bytes stays", LetterForm::Quick, true, farMark, farMark + kQuickLetter},
      {"a second letter behind the first", LetterForm::Card, true, kQuickLetter, kQuickLetter + kCardLetter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LordDir dir;
    if (c.exists) dir.Write("MAIL4.DAT", c.before);
    ChildResult r = Letter(dir, 4, c.form);
    EXPECT_TRUE(r.returned) << r.exitCode;
    EXPECT_EQ(dir.Read("MAIL4.DAT"), c.expected);
  }
}

TEST(RentLetter, FileNamedByRecipientNumber) {
  for (int32_t n : {0, 17}) {
    LordDir dir;
    Letter(dir, n, LetterForm::Quick);
    EXPECT_EQ(dir.Read("MAIL" + std::to_string(n) + ".DAT"), kQuickLetter);
  }
}

// A name carrying line ends would put a code line of its own into the owner's mail.
TEST(RentLetter, LineEndsAndCtrlZInNamesAreDropped) {
  LordDir dir;
  Letter(dir, 1, LetterForm::Quick, "Castle\r`G99999 Stable", "`!A\n`G88888\x1anne");
  const std::string mail = dir.Read("MAIL1.DAT");
  EXPECT_EQ(std::count(mail.begin(), mail.end(), '\r'), 7);
  EXPECT_EQ(std::count(mail.begin(), mail.end(), '\n'), 0);
  EXPECT_EQ(std::count(mail.begin(), mail.end(), '\x1a'), 0);
  EXPECT_NE(mail.find("\r`2`%Castle`G99999 Stable`9 was."), std::string::npos);
  EXPECT_NE(mail.find("GOLD from `!A`G88888nne\r`G520"), std::string::npos);
}

TEST(RentLetter, UnwritableMailFileIsARunError) {
  LordDir dir;
  ::mkdir(dir.File("MAIL2.DAT").c_str(), 0755);
  ChildResult r = Letter(dir, 2, LetterForm::Card);
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.exitCode, 5);
  ASSERT_FALSE(r.consoleLog.empty());
  EXPECT_EQ(r.consoleLog.back().rfind("Runtime error 5 at ", 0), 0u);
}
