#include "platform/linux_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/cp437.h"
#include "platform/linux_tty.h"

namespace {
// PC colour 0..7 to ANSI colour index (and back: the table is its own inverse).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr const char* kEnterConsole = "\x1b[?1049h\x1b[0m\x1b[2J";
// Colours, cursor and normal screen back; also written after a crash.
constexpr const char* kLeaveConsole = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr std::size_t kKeptLines = 100;

void MoveTo(std::string& out, int column, int row) {
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}
}  // namespace

std::string ConsoleColours(int fg, int bg) {
  int f = (fg & 7);
  int code = (fg & 8) ? 90 + kPcToAnsi[f] : 30 + kPcToAnsi[f];
  return "\x1b[" + std::to_string(code) + ";" + std::to_string(40 + kPcToAnsi[bg & 7]) + "m";
}

std::string RenderScreenChanges(const Screen& screen, ConsoleShadow& shadow) {
  std::string out;
  int atColumn = 0, atRow = 0;  // where the terminal's cursor is (0: not known)
  int fg = -1, bg = -1;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      const Cell& cell = screen.At(c, r);
      Cell& old = shadow.cells[r - 1][c - 1];
      if (shadow.valid && cell == old) continue;
      if (out.empty()) out += "\x1b[?25l";  // no cursor flying about while drawing
      if (atRow != r || atColumn != c) MoveTo(out, c, r);
      if (cell.fg != fg || cell.bg != bg) {
        fg = cell.fg;
        bg = cell.bg;
        out += ConsoleColours(fg, bg);
      }
      AppendCp437AsUtf8(out, cell.ch);
      old = cell;
      atRow = r;
      // After the last column the terminal waits to wrap: its place is not known.
      atColumn = c < kScreenColumns ? c + 1 : 0;
    }
  }
  shadow.valid = true;
  int column = screen.column < 1 ? 1 : (screen.column > kScreenColumns ? kScreenColumns : screen.column);
  int row = screen.row < 1 ? 1 : (screen.row > kScreenRows ? kScreenRows : screen.row);
  bool drew = !out.empty();
  if (drew || column != shadow.column || row != shadow.row) {
    MoveTo(out, column, row);
    shadow.column = column;
    shadow.row = row;
  }
  if (drew) out += "\x1b[?25h";
  if (screen.bells != shadow.bells) {
    if (screen.bells > shadow.bells) out += '\a';
    shadow.bells = screen.bells;
  }
  return out;
}

bool WriteFully(int fd, const std::string& text) {
  std::size_t done = 0;
  int waits = 0;
  while (done < text.size()) {
    ssize_t r = ::write(fd, text.data() + done, text.size() - done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits < 20) {
      // A terminal that stays full for two seconds is not being looked at.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      ++waits;
      continue;
    }
    return false;
  }
  return true;
}

bool TerminalConsole::Start() {
  if (Active()) return true;
  if (!::isatty(STDOUT_FILENO)) return false;
  fd = STDOUT_FILENO;
  shadow = ConsoleShadow{};
  SetEmergencyText(fd, kLeaveConsole);
  if (!WriteFully(fd, kEnterConsole)) {
    SetEmergencyText(-1, nullptr);
    fd = -1;
    return false;
  }
  return true;
}

void TerminalConsole::Present(const Screen& screen) {
  if (!Active()) return;
  std::string out = RenderScreenChanges(screen, shadow);
  if (!out.empty() && !WriteFully(fd, out)) {
    // The terminal has gone away; the door runs on without a console.
    SetEmergencyText(-1, nullptr);
    fd = -1;
  }
}

void TerminalConsole::Stop() {
  if (Active()) {
    SetEmergencyText(-1, nullptr);
    WriteFully(fd, kLeaveConsole);
    fd = -1;
  }
  std::string text;
  // The terminal has its own modes back by now: LF is a new line.
  for (const auto& l : kept) text += l + "\n";
  kept.clear();
  if (!text.empty()) WriteFully(STDOUT_FILENO, text);
}

void TerminalConsole::Keep(const std::string& line) {
  if (kept.size() >= kKeptLines) kept.erase(kept.begin());
  kept.push_back(line);
}
