// The caller's line on Linux. Three transports: the process's standard
// input and output (what a BBS gives a door on a pseudo-terminal), a serial
// device, and descriptors the host passes open (a socket or pipes). They
// differ only in how the line is found and opened (linux_line_*.cpp); the
// reads, writes, carrier and release below are common.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

enum class LineKind { None, Stdio, Device, Descriptor };

// Where COMn leads: from DEEDCR_COM<n> when it is set, else from the driver.
struct LineTarget {
  LineKind kind = LineKind::None;
  std::string path;  // Device
  int readFd = -1;   // Descriptor
  int writeFd = -1;
  bool telnet = false;  // Descriptor: a telnet connection, commands and all
};

// `setting` is the value of DEEDCR_COM<port> (nullptr when unset): a device
// path, "stdio", "fd:N" (one descriptor both ways), "fd:R,W" or "telnet:N"
// (a socket that carries the caller's telnet connection itself). Unset: the
// FOSSIL choice is standard input/output, the UART choice /dev/ttyS<port-1>.
// False for a setting that names nothing usable ("fd:" without a number).
bool ChooseLineTarget(const char* setting, int port, bool fossil, LineTarget& out);

struct LinuxLine {
  LineKind kind = LineKind::None;
  int readFd = -1;
  int writeFd = -1;
  bool ownsFds = false;        // opened here, so closed at the release
  int savedSlots[2] = {-1, -1};
  bool hasModes = false;       // a terminal: its modes as found
  termios found{};
  bool hungUp = false;         // a read, write or poll saw the other side go
  bool watchCarrier = false;   // a serial device whose carrier-detect can be read
  bool carrierLost = false;
  uint64_t modemCheckedMs = 0;
  bool modemChecked = false;
  bool telnet = false;         // telnet commands are taken out, 255 is sent doubled
  uint8_t telnetState = 0;     // where the last read left a command
  bool owesIac = false;        // the second 255 of a doubled one is still to go
};

// Opens the target (false when it cannot be opened); the line is put in raw
// mode and made non-blocking, its states recorded for the release.
bool OpenLine(LinuxLine& line, const LineTarget& target);
bool OpenStdioLine(LinuxLine& line);
bool OpenDeviceLine(LinuxLine& line, const std::string& path);
bool OpenDescriptorLine(LinuxLine& line, int readFd, int writeFd);
// Shared by the transports once the descriptors are known.
bool TakeLineDescriptors(LinuxLine& line);

bool LineIsOpen(const LinuxLine& line);
// Non-blocking; results as Platform::LineRead / LineWrite.
long ReadLine(LinuxLine& line, uint8_t* buf, std::size_t n);
long WriteLine(LinuxLine& line, const uint8_t* buf, std::size_t n);
// False once a hang-up was seen or the modem's carrier-detect dropped.
bool LineCarrierUp(LinuxLine& line, uint64_t nowMs);
// Terminal modes and descriptor flags back as found; descriptors opened
// here are closed.
void ReleaseLine(LinuxLine& line);

// The telnet side of a "telnet:N" line (linux_line_telnet.cpp): the caller's
// bytes left in buf[0..n) once commands are taken out (their count), and a
// write that doubles 255 (as WriteLine).
std::size_t TelnetInput(LinuxLine& line, uint8_t* buf, std::size_t n);
long TelnetWrite(LinuxLine& line, const uint8_t* buf, std::size_t n);
// The result of one write(2) as WriteLine gives it.
long LineWriteResult(LinuxLine& line, ssize_t written);

// "38400 N81" from terminal modes.
std::string DescribeLineModes(const termios& t);
long LineSpeed(const termios& t);
