/*
 * Checks the door's line to its caller: choosing it from a setting, opening it, moving bytes
 * without blocking, noticing a hang-up and handing the terminal back as it was. The tests play the
 * caller by holding the other end: a pty master, a socket peer or the far ends of two pipes. A
 * line is opened, used through ReadLine and WriteLine, and given up with ReleaseLine. Both calls
 * return a byte count, where 0 means that nothing could be moved just now and kLineHangUp that the
 * other end is gone.
 */
#include "platform/linux_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cctype>
#include <string>

#include "platform/platform.h"

namespace {

// A test name from a case description.
std::string CaseName(const std::string& text, std::size_t index) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out + "_" + std::to_string(index);
}

struct TargetCase {
  // Null stands for a setting that is not there at all, as against one that is empty.
  const char* setting;
  int port;
  bool fossil;
  bool ok;
  LineKind kind;
  std::string path;
  // Compared only when the kind is Descriptor; the other rows carry -1 as a filler.
  int readFd, writeFd;
};

class LineTargets : public testing::TestWithParam<TargetCase> {};

TEST_P(LineTargets, FollowTheSettingThenTheDriver) {
  const TargetCase& c = GetParam();
  LineTarget t;
  ASSERT_EQ(ChooseLineTarget(c.setting, c.port, c.fossil, t), c.ok) << (c.setting ? c.setting : "(unset)");
  // After a refusal the target's contents are not looked at, so the remaining fields of such a row
  // have no meaning.
  if (!c.ok) return;
  EXPECT_EQ(t.kind, c.kind);
  EXPECT_EQ(t.path, c.path);
  if (c.kind == LineKind::Descriptor) {
    EXPECT_EQ(t.readFd, c.readFd);
    EXPECT_EQ(t.writeFd, c.writeFd);
  }
}

// Without a setting the driver decides: with one present the line is stdio, without one it is the
// serial port, counted from 0, so port 2 is /dev/ttyS1. An empty setting counts as none. A setting
// wins over the driver. A single fd number serves both directions, while telnet takes just one
// descriptor, so "telnet:3,4" is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, LineTargets,
    testing::Values(TargetCase{nullptr, 1, true, true, LineKind::Stdio, "", -1, -1},
                    TargetCase{nullptr, 2, false, true, LineKind::Device, "/dev/ttyS1", -1, -1},
                    TargetCase{"", 8, false, true, LineKind::Device, "/dev/ttyS7", -1, -1},
                    TargetCase{"stdio", 1, false, true, LineKind::Stdio, "", -1, -1},
                    TargetCase{"/dev/pts/7", 1, true, true, LineKind::Device, "/dev/pts/7", -1, -1},
                    TargetCase{"fd:5", 1, true, true, LineKind::Descriptor, "", 5, 5},
                    TargetCase{"fd:3,4", 1, false, true, LineKind::Descriptor, "", 3, 4},
                    TargetCase{"fd:", 1, true, false, LineKind::Descriptor, "", -1, -1},
                    TargetCase{"fd:x", 1, true, false, LineKind::Descriptor, "", -1, -1},
                    TargetCase{"fd:3,", 1, true, false, LineKind::Descriptor, "", -1, -1},
                    TargetCase{"fd:-1", 1, true, false, LineKind::Descriptor, "", -1, -1},
                    TargetCase{"telnet:6", 1, true, true, LineKind::Descriptor, "", 6, 6},
                    TargetCase{"telnet:3,4", 1, true, false, LineKind::Descriptor, "", -1, -1}),
    [](const testing::TestParamInfo<TargetCase>& i) {
      // A std::string must not be built from a null pointer. Both rows without a setting get the
      // text "unset" and differ by their index: unset_0 and unset_1.
      return CaseName(i.param.setting ? i.param.setting : "unset", i.index);
    });

// A pseudo-terminal as a BBS leaves it for a door: cooked, echoing, with
// line settings of its own.
class PtyLine : public testing::Test {
 protected:
  // The fixture keeps its own slave descriptor open throughout, so a test can still look at the
  // terminal after the line is released. A test that closes the master sets it to -1, or TearDown
  // would close that number a second time.
  int master = -1, slave = -1;
  termios original{};
  std::string slaveName;

  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    slaveName = name;
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    // Turns on what a raw line must turn off, so that both the change at opening and the return at
    // release can be seen.
    t.c_lflag |= ECHO | ICANON | ISIG;
    t.c_iflag |= ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB | PARODD | CSTOPB;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    // Read back instead of copied from t, because the pty does not keep everything it is asked
    // for. Later comparisons need what the terminal really holds.
    ASSERT_EQ(tcgetattr(slave, &original), 0);
  }
  void TearDown() override {
    if (master >= 0) close(master);
    close(slave);
  }

  std::string ReadMaster(int timeoutMs = 500) {
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0) {
      char buf[256];
      ssize_t r = read(master, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
      // The first wait is the caller's; after the first bytes, 50 ms of silence ends the reading.
      // Output that comes in pieces is thus collected without paying the full timeout at the end.
      timeoutMs = 50;
    }
    return got;
  }
};

// Compares chosen fields rather than the whole struct. VMIN and VTIME are among them because they
// govern reads once canonical mode is off.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetospeed(&a) == cfgetospeed(&b) && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST_F(PtyLine, RawWhileOpenSettingsKeptAndRestoredOnRelease) {
  LinuxLine line;
  ASSERT_TRUE(OpenDeviceLine(line, slaveName));
  // (A pty keeps the speed and stop bits it is given but forces 8 bits, no parity.)
  EXPECT_EQ(DescribeLineModes(line.found), DescribeLineModes(original));
  // SetUp asked for 7 bits and odd parity, but the pty holds 8 and none; the two stop bits stayed.
  EXPECT_EQ(DescribeLineModes(line.found), "9600 N82");

  termios now;
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(now.c_iflag & (ICRNL | INLCR | IGNCR | IXON), 0u);
  EXPECT_EQ(now.c_oflag & OPOST, 0u);
  EXPECT_EQ(now.c_cflag, original.c_cflag) << "speed, parity, size and stop bits are the BBS's";
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B9600));

  uint8_t buf[64];
  EXPECT_EQ(ReadLine(line, buf, sizeof buf), 0) << "nothing waits: no block, no hang-up";
  ASSERT_EQ(write(master, "ab\r", 3), 3);
  // Gives the bytes time to pass through the pty, as ReadLine does not wait for them.
  usleep(20000);
  ASSERT_EQ(ReadLine(line, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "ab\r") << "CR reaches the door as CR";
  EXPECT_EQ(ReadMaster(50), "") << "no echo to the caller";

  ASSERT_EQ(WriteLine(line, reinterpret_cast<const uint8_t*>("x\n"), 2), 2);
  // With OPOST and ONLCR still on, the master would see "x\r\n".
  EXPECT_EQ(ReadMaster(), "x\n") << "LF goes out untranslated";
  EXPECT_TRUE(LineCarrierUp(line, 0));

  ReleaseLine(line);
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_TRUE(SameModes(now, original));
  EXPECT_FALSE(LineIsOpen(line));
}

TEST_F(PtyLine, DescriptorFlagsComeBackAsFound) {
  int flags = fcntl(slave, F_GETFL);
  // The flag must be off to begin with, or seeing it set later would prove nothing.
  ASSERT_EQ(flags & O_NONBLOCK, 0);
  LinuxLine line;
  // Duplicates share one open file and so one set of flags, which is why the change shows on
  // slave. It also means that flags saved for the second descriptor after the first was changed
  // would already hold O_NONBLOCK, and the release would not bring back the old ones.
  ASSERT_TRUE(OpenDescriptorLine(line, dup(slave), dup(slave)));
  EXPECT_NE(fcntl(slave, F_GETFL) & O_NONBLOCK, 0) << "shared open file is non-blocking while the line is ours";
  ReleaseLine(line);
  EXPECT_EQ(fcntl(slave, F_GETFL), flags);
  termios now;
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_TRUE(SameModes(now, original));
}

TEST_F(PtyLine, ClosedMasterIsAHangUp) {
  LinuxLine line;
  ASSERT_TRUE(OpenDeviceLine(line, slaveName));
  close(master);
  master = -1;
  uint8_t buf[8];
  EXPECT_EQ(ReadLine(line, buf, sizeof buf), kLineHangUp);
  EXPECT_FALSE(LineCarrierUp(line, 0));
  EXPECT_EQ(WriteLine(line, buf, 1), kLineHangUp);
  ReleaseLine(line);
}

TEST(DeviceLine, MissingDeviceDoesNotOpen) {
  LinuxLine line;
  EXPECT_FALSE(OpenDeviceLine(line, "/dev/no-such-serial-port"));
  EXPECT_FALSE(LineIsOpen(line));
}

class SocketLine : public testing::Test {
 protected:
  // A test hands fds[0] to the line and plays the caller on fds[1], setting that to -1 once it has
  // closed it.
  int fds[2] = {-1, -1};
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // as the platform sets it
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  }
  void TearDown() override {
    if (fds[1] >= 0) close(fds[1]);
  }
};

TEST_F(SocketLine, CarriesBytesBothWaysAndNeverBlocks) {
  LinuxLine line;
  ASSERT_TRUE(OpenDescriptorLine(line, fds[0], fds[0]));
  uint8_t buf[16];
  EXPECT_EQ(ReadLine(line, buf, sizeof buf), 0);
  ASSERT_EQ(write(fds[1], "hi", 2), 2);
  ASSERT_EQ(ReadLine(line, buf, sizeof buf), 2);
  EXPECT_EQ(buf[0], 'h');
  ASSERT_EQ(WriteLine(line, reinterpret_cast<const uint8_t*>("ok"), 2), 2);
  // Zero-filled, so the two bytes read are followed by the terminator EXPECT_STREQ needs.
  char back[4] = {};
  ASSERT_EQ(read(fds[1], back, 2), 2);
  EXPECT_STREQ(back, "ok");

  // A caller who stops reading fills the line: the write takes nothing.
  std::string block(65536, 'z');
  long taken = 0;
  // Nobody reads fds[1] now. Up to 200 blocks of 65536 bytes, about 13 MB, are offered, and a
  // block taken only in part still counts as progress; the loop ends at the first 0.
  for (int i = 0; i < 200; ++i) {
    taken = WriteLine(line, reinterpret_cast<const uint8_t*>(block.data()), block.size());
    if (taken == 0) break;
  }
  EXPECT_EQ(taken, 0);
  // A full line is not a lost one: the caller may start reading again.
  EXPECT_TRUE(LineCarrierUp(line, 0));
  ReleaseLine(line);
}

TEST_F(SocketLine, PeerGoneIsAHangUpForReadAndWrite) {
  LinuxLine line;
  ASSERT_TRUE(OpenDescriptorLine(line, fds[0], fds[0]));
  close(fds[1]);
  fds[1] = -1;
  uint8_t buf[4];
  EXPECT_EQ(ReadLine(line, buf, sizeof buf), kLineHangUp);
  EXPECT_FALSE(LineCarrierUp(line, 0));
  ReleaseLine(line);

  // A new pair, so the write has to find the hang-up itself and cannot lean on what the read above
  // found.
  int again[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, again), 0);
  LinuxLine other;
  ASSERT_TRUE(OpenDescriptorLine(other, again[0], again[0]));
  close(again[1]);
  EXPECT_EQ(WriteLine(other, reinterpret_cast<const uint8_t*>("x"), 1), kLineHangUp) << "EPIPE, no SIGPIPE death";
  ReleaseLine(other);
}

// The caller's own telnet connection: each case is what the client sends in
// two reads (a command may be cut between them) and the keys left.
TEST_F(SocketLine, TelnetCommandsAreNoKeysAnd255GoesBothWaysDoubled) {
  const std::string I = "\xff";
  const struct {
    const char* what;
    std::string first, second, keys;
  } cases[] = {
      {"plain keys", "ab", "c", "abc"},
      {"window size at a resize ('Y' among its bytes)", "a" + I + "\xfa\x1f\x00\x59\x00\x19" + I + "\xf0", "b",
       "ab"},
      {"negotiation and NOP", I + "\xfb\x18" + I + "\xfe\x01", "x" + I + "\xf1y", "xy"},
      {"255 doubled is the byte", "p" + I + I, "q", "p" + I + "q"},
      {"command cut between reads", "k" + I, "\xfd\x03m", "km"},
      {"subnegotiation cut at its IAC", I + "\xfa\x18\x00xterm" + I, "\xf0z", "z"},
      {"255 inside a subnegotiation", I + "\xfa\x1f" + I + I + "\x50", I + "\xf0n", "n"},
  };
  // Each case gets its own socket pair and line, so a command left half read cannot spill into the
  // next.
  for (const auto& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    LinuxLine line;
    LineTarget target;
    ASSERT_TRUE(ChooseLineTarget(("telnet:" + std::to_string(sv[0])).c_str(), 1, true, target));
    ASSERT_TRUE(OpenLine(line, target));
    std::string keys;
    // Each part is read before the next is written, so the line has to remember where in a command
    // it stopped. In the "k" case the first read ends on a lone 255, and the next byte must be
    // taken as a command, not a key.
    for (const std::string* part : {&c.first, &c.second}) {
      ASSERT_EQ(write(sv[1], part->data(), part->size()), static_cast<ssize_t>(part->size()));
      uint8_t buf[64];
      long n = ReadLine(line, buf, sizeof buf);
      // A part made of commands alone leaves no keys, so 0 is allowed here and is not a hang-up.
      ASSERT_GE(n, 0) << c.what;
      keys.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(keys, c.keys) << c.what;

    const std::string sent = "a" + I + "b" + I;
    std::size_t done = 0;
    while (done < sent.size()) {
      long r = WriteLine(line, reinterpret_cast<const uint8_t*>(sent.data()) + done, sent.size() - done);
      ASSERT_GT(r, 0);
      // WriteLine may take less than it is offered, and its result is used as a count of the bytes
      // given to it, not of those on the wire. The four bytes here become six, as each 255 is
      // doubled.
      done += static_cast<std::size_t>(r);
    }
    char back[16] = {};
    ASSERT_EQ(read(sv[1], back, sizeof back), 6);
    EXPECT_EQ(std::string(back, 6), "a" + I + I + "b" + I + I);
    ReleaseLine(line);
    close(sv[1]);
  }
}

TEST(PipeLine, TwoPipesMakeOneLine) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  LinuxLine line;
  // Reading and writing go to different open files here, unlike a terminal or socket.
  ASSERT_TRUE(OpenDescriptorLine(line, in[0], out[1]));
  ASSERT_EQ(write(in[1], "k", 1), 1);
  uint8_t b = 0;
  ASSERT_EQ(ReadLine(line, &b, 1), 1);
  EXPECT_EQ(b, 'k');
  ASSERT_EQ(WriteLine(line, &b, 1), 1);
  char c = 0;
  ASSERT_EQ(read(out[0], &c, 1), 1);
  EXPECT_EQ(c, 'k');
  // With the only writer gone the read side is at its end, which counts as a hang-up although the
  // other pipe is still open.
  close(in[1]);
  EXPECT_EQ(ReadLine(line, &b, 1), kLineHangUp);
  ReleaseLine(line);
  close(out[0]);
}

TEST(LineModes, DescribedAsSpeedParityBitsStops) {
  // This struct belongs to no terminal, so 7 bits with parity can be described here, which the pty
  // would not keep.
  termios t{};
  cfsetospeed(&t, B38400);
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
  EXPECT_EQ(DescribeLineModes(t), "38400 N81");
  // PARENB without PARODD is even parity, hence the E.
  t.c_cflag |= PARENB;
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7;
  cfsetospeed(&t, B2400);
  EXPECT_EQ(DescribeLineModes(t), "2400 E71");
  // B2400 is a code for the speed; LineSpeed gives the number itself.
  EXPECT_EQ(LineSpeed(t), 2400);
}

}  // namespace
