/*
 * Feeds terminal bytes to a KeyDecoder at made-up millisecond times and checks the PC key codes
 * that come out. The table of sequences goes through Decode, which fills and drains a new decoder
 * at one instant, so it tests the parsing alone. The tests after it pass the times by hand, so the
 * wait that tells an Escape key from the start of a sequence is checked without any real waiting.
 */
#include "platform/linux_keyboard.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// A test name from a case description.
std::string CaseName(const std::string& text, std::size_t index) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  // The index keeps names apart when two descriptions turn into the same text, as gtest refuses
  // duplicates. "xterm F1" at index 0 becomes xterm_F1_0.
  return out + "_" + std::to_string(index);
}

// The flag keeps scan codes apart from characters: X(72) is cursor up, plain 72 is the letter H.
constexpr int X(int scan) { return kExtendedKey | scan; }

// Feeds the bytes at one instant and takes every key out at that instant.
std::vector<int> Decode(const std::string& bytes, uint64_t at = 1000) {
  KeyDecoder d;
  for (char c : bytes) d.Feed(static_cast<uint8_t>(c), at);
  std::vector<int> keys;
  // The clock stands still here, so an unfinished sequence gives kNoKey and its bytes are missing
  // from the result.
  for (int k = d.Next(at); k != kNoKey; k = d.Next(at)) keys.push_back(k);
  return keys;
}

struct KeyCase {
  const char* terminal;
  std::string bytes;
  std::vector<int> keys;
};

class KeySequences : public testing::TestWithParam<KeyCase> {};

TEST_P(KeySequences, BecomePcKeys) { EXPECT_EQ(Decode(GetParam().bytes), GetParam().keys) << GetParam().terminal; }

// One key has several spellings: F1 comes as ESC O P, ESC [11~ or ESC [[A, and each gives X(59). A
// modifier is dropped, so 1;5A is plain cursor up. A q cannot continue a sequence, so ESC and q
// come out at once, with no timeout.
INSTANTIATE_TEST_SUITE_P(
    Table, KeySequences,
    testing::Values(KeyCase{"xterm F1", "\x1bOP", {X(59)}}, KeyCase{"xterm F2", "\x1bOQ", {X(60)}},
                    KeyCase{"xterm F3", "\x1bOR", {X(61)}}, KeyCase{"xterm F4", "\x1bOS", {X(62)}},
                    KeyCase{"vt220 F1", "\x1b[11~", {X(59)}}, KeyCase{"vt220 F5", "\x1b[15~", {X(63)}},
                    KeyCase{"F6", "\x1b[17~", {X(64)}}, KeyCase{"F7", "\x1b[18~", {X(65)}},
                    KeyCase{"F8", "\x1b[19~", {X(66)}}, KeyCase{"F9", "\x1b[20~", {X(67)}},
                    KeyCase{"F10", "\x1b[21~", {X(68)}},
                    KeyCase{"linux console F1", "\x1b[[A", {X(59)}}, KeyCase{"linux console F5", "\x1b[[E", {X(63)}},
                    KeyCase{"up", "\x1b[A", {X(72)}}, KeyCase{"down", "\x1b[B", {X(80)}},
                    KeyCase{"right", "\x1b[C", {X(77)}}, KeyCase{"left", "\x1b[D", {X(75)}},
                    KeyCase{"application up", "\x1bOA", {X(72)}},
                    KeyCase{"home xterm", "\x1b[H", {X(71)}}, KeyCase{"end xterm", "\x1b[F", {X(79)}},
                    KeyCase{"home vt220", "\x1b[1~", {X(71)}}, KeyCase{"end vt220", "\x1b[4~", {X(79)}},
                    KeyCase{"home rxvt", "\x1b[7~", {X(71)}}, KeyCase{"insert", "\x1b[2~", {X(82)}},
                    KeyCase{"delete", "\x1b[3~", {X(83)}}, KeyCase{"page up", "\x1b[5~", {X(73)}},
                    KeyCase{"page down", "\x1b[6~", {X(81)}},
                    KeyCase{"ctrl-up carries a modifier", "\x1b[1;5A", {X(72)}},
                    KeyCase{"shift-F5 carries a modifier", "\x1b[15;2~", {X(63)}},
                    KeyCase{"plain text and control bytes", "a\r\x03", {'a', 13, 3}},
                    KeyCase{"backspace as DEL", "\x7f", {8}},
                    KeyCase{"high bytes pass", "\xe9", {0xe9}},
                    KeyCase{"keys around a sequence", "x\x1b[Ay", {'x', X(72), 'y'}},
                    KeyCase{"ESC then a letter is two keys", "\x1bq", {27, 'q'}},
                    KeyCase{"two ESCs", "\x1b\x1b[B", {27, X(80)}},
                    KeyCase{"unknown sequence is dropped", "\x1b[99~z", {'z'}}),
    [](const testing::TestParamInfo<KeyCase>& i) { return CaseName(i.param.terminal, i.index); });

TEST(KeyDecoder, LoneEscapeWaitsItsTimeThenIsTheKey) {
  KeyDecoder d;
  d.Feed(27, 1000);
  EXPECT_EQ(d.Next(1000), kNoKey);
  EXPECT_EQ(d.MsToDeadline(1000), kLoneEscapeMs);
  EXPECT_EQ(d.Next(1000 + kLoneEscapeMs - 1), kNoKey);
  EXPECT_EQ(d.MsToDeadline(1000 + kLoneEscapeMs - 1), 1);
  EXPECT_EQ(d.Next(1000 + kLoneEscapeMs), 27);
  EXPECT_EQ(d.Next(1000 + kLoneEscapeMs), kNoKey);
  // With the Escape handed out nothing is held back, and -1 stands for no deadline.
  EXPECT_EQ(d.MsToDeadline(2000), -1);
}

TEST(KeyDecoder, SequenceSplitAcrossReadsStillDecodes) {
  KeyDecoder d;
  d.Feed(27, 1000);
  d.Feed('[', 1010);
  // Half a sequence must stay held here; its last byte comes 40 ms after the ESC.
  EXPECT_EQ(d.Next(1020), kNoKey);
  d.Feed('1', 1030);
  d.Feed('9', 1030);
  d.Feed('~', 1040);
  EXPECT_EQ(d.Next(1040), X(66));
}

TEST(KeyDecoder, LateRestOfASequenceIsTypedKeys) {
  // ESC, then '[' and 'A' long after: the sysop pressed Escape, then typed.
  KeyDecoder d;
  d.Feed(27, 1000);
  // Next is not called between the two times, so the gap has to be judged from the times given
  // with the bytes. By the bytes alone this would be cursor up.
  d.Feed('[', 1200);
  d.Feed('A', 1200);
  EXPECT_EQ(d.Next(1200), 27);
  EXPECT_EQ(d.Next(1200), '[');
  EXPECT_EQ(d.Next(1200), 'A');
}

TEST(KeyDecoder, UnfinishedSequenceTimesOutAsItsBytes) {
  KeyDecoder d;
  d.Feed(27, 1000);
  d.Feed('[', 1000);
  EXPECT_EQ(d.Next(1000 + kLoneEscapeMs), 27);
  // The second byte follows at the same instant, without a wait of its own.
  EXPECT_EQ(d.Next(1000 + kLoneEscapeMs), '[');
}

}  // namespace
