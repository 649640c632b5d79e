// The sysop's chat (F2): rows 19 to 24 of both screens become a chat area
// under a banner; each side's keys are echoed in its own colour.
#include <cstring>

#include "door/exits.h"
#include "door/terminal.h"

namespace {
constexpr int kTop = 19;
constexpr int kBottom = 24;
constexpr int kRows = kBottom - kTop + 1;
constexpr int kWrapColumn = 75;
constexpr uint8_t kCallerColour = 14;  // yellow
constexpr uint8_t kSysopColour = 11;   // light cyan
constexpr uint8_t kBannerFg = 0, kBannerBg = 3;  // black on cyan
constexpr char kBanner[] = " With a blinding FLASH! A higher power appears before you!";
constexpr char kLocalHint[] = "[ESC] to exit.";
constexpr int kHintColumn = 66;

// What the chat area shows on the caller's screen, so that it can be drawn
// again one row higher when the text scrolls.
struct ChatArea {
  Cell cells[kRows][kScreenColumns];
  int column = 1;
  int row = kTop + 1;
  int penFg = -1, penBg = -1;
};

ChatArea chat;

Cell& At(int column, int row) { return chat.cells[row - kTop][column - 1]; }

void Pen(int fg, int bg) {
  if (fg == chat.penFg && bg == chat.penBg) return;
  SetColors(fg, bg);
  chat.penFg = fg;
  chat.penBg = bg;
}

// Draws one row of the area from the model: its text, then the rest of the
// row cleared in the colour of its last cell.
void DrawRow(int row) {
  const Cell& tail = At(kScreenColumns, row);
  int last = 0;
  for (int c = 1; c <= kScreenColumns; ++c) {
    const Cell& cell = At(c, row);
    if (cell.ch != ' ' || cell.bg != tail.bg) last = c;
  }
  if (last == kScreenColumns) last = kScreenColumns - 1;  // the cursor stays on the row
  MoveCursor(1, row);
  for (int c = 1; c <= last; ++c) {
    const Cell& cell = At(c, row);
    Pen(cell.fg, cell.bg);
    PutChar(cell.ch);
  }
  Pen(tail.fg, tail.bg);
  ClearToEol();
}

void NewLine() {
  chat.column = 1;
  if (chat.row < kBottom) {
    ++chat.row;
  } else {
    std::memmove(chat.cells[0], chat.cells[1], sizeof(Cell) * kScreenColumns * (kRows - 1));
    for (auto& cell : chat.cells[kRows - 1]) cell = Cell{' ', 7, 0};
    for (int r = kTop; r <= kBottom; ++r) DrawRow(r);
  }
  MoveCursor(1, chat.row);
}

void Echo(uint8_t ch, uint8_t colour) {
  Pen(colour, 0);
  PutChar(ch);
  At(chat.column, chat.row) = Cell{ch, colour, 0};
  ++chat.column;
}

// The line is full: a word still being typed moves to the next line whole.
void Wrap(uint8_t ch) {
  if (ch == ' ') {
    NewLine();
    return;
  }
  int blank = 0;
  for (int c = kWrapColumn; c >= 1; --c) {
    if (At(c, chat.row).ch == ' ') {
      blank = c;
      break;
    }
  }
  if (blank == 0 || blank == kWrapColumn) {
    NewLine();
    return;
  }
  Cell word[kWrapColumn];
  int length = kWrapColumn - blank;
  for (int i = 0; i < length; ++i) {
    word[i] = At(blank + 1 + i, chat.row);
    At(blank + 1 + i, chat.row) = Cell{' ', 7, 0};
  }
  MoveCursor(blank + 1, chat.row);
  Pen(7, 0);
  ClearToEol();
  NewLine();
  for (int i = 0; i < length; ++i) Echo(word[i].ch, word[i].fg);
}

void Type(int key, bool fromCaller) {
  uint8_t colour = fromCaller ? kCallerColour : kSysopColour;
  if (key == 13) {
    NewLine();
  } else if (key == 8) {
    if (chat.column > 1) {
      --chat.column;
      At(chat.column, chat.row) = Cell{' ', 7, 0};
      Pen(colour, 0);
      PutChar(8);
      PutChar(' ');
      PutChar(8);
    }
  } else if (key >= 32 && key != 127) {
    if (chat.column > kWrapColumn) {
      Wrap(static_cast<uint8_t>(key));
      if (key == ' ') return;  // the blank that ended the line is the line break
    }
    Echo(static_cast<uint8_t>(key), colour);
  }
}

void OpenArea() {
  chat = ChatArea{};
  for (int r = kTop; r <= kBottom; ++r)
    for (int c = 1; c <= kScreenColumns; ++c) At(c, r) = Cell{' ', 7, 0};
  for (int c = 1; c <= kScreenColumns; ++c) At(c, kTop) = Cell{' ', kBannerFg, kBannerBg};
  for (int i = 0; kBanner[i] != 0; ++i) At(i + 1, kTop).ch = static_cast<uint8_t>(kBanner[i]);
  for (int r = kTop; r <= kBottom; ++r) DrawRow(r);
  // The hint is the sysop's alone: written into the console, not sent.
  for (int i = 0; kLocalHint[i] != 0; ++i)
    localScreen.cells[kTop - 1][kHintColumn - 1 + i] = Cell{static_cast<uint8_t>(kLocalHint[i]), kBannerFg, kBannerBg};
  localScreen.dirty = true;
  chat.row = kTop + 1;
  chat.column = 1;
  MoveCursor(1, chat.row);
}

void CloseArea() {
  for (int r = kTop; r <= kBottom; ++r) {
    MoveCursor(1, r);
    Pen(7, 0);
    ClearToEol();
  }
}
}  // namespace

void SysopChat() {
  door.chatOpen = true;
  int column = localScreen.column, row = localScreen.row;
  uint8_t lineCounter = door.lineCounter;
  uint8_t fg = door.currentForeground, bg = door.currentBackground;
  // The chat area takes the bottom rows of both screens: on the local
  // console that is row 24 too, below the game's window.
  int windowBottom = localScreen.windowBottom;
  localScreen.windowBottom = kBottom;
  OpenArea();
  for (;;) {
    bool fromCaller = false;
    int key = WaitForAnyKey(fromCaller);
    if (key == 27) break;
    if (key != 0) Type(key, fromCaller);
  }
  // The caller was busy chatting, not idle: the 180 s start again now,
  // before anything more is written.
  StartTimer(door.inactivityTimer, kInactivitySeconds);
  CloseArea();
  localScreen.windowBottom = windowBottom;
  MoveCursor(column, row);
  door.lineCounter = lineCounter;
  SetColors(fg, bg);
  door.chatOpen = false;
  door.chatEnding = false;
}
