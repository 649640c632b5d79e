// The caller's screen as a real terminal shows it: the caller's bytes, as a
// BBS relays them (CP437 to UTF-8, form feed as clear screen, or left to the
// terminal), fed into libvterm. Cells are read back as code points and PC
// colours.
#pragma once

#include <string>
#include <string_view>

#include "platform/screen.h"

struct TermCell {
  char32_t ch = U' ';
  int fg = 7;  // PC colour 0..15 (bold taken as bright)
  int bg = 0;  // PC colour 0..7
};

// What the terminal does with a form feed: an ANSI-BBS terminal clears the
// screen; an xterm-type one (libvterm too) moves down a line.
enum class FormFeed { Clears, LineFeed };

class TermScreen {
 public:
  explicit TermScreen(FormFeed formFeed = FormFeed::Clears);
  ~TermScreen();
  TermScreen(const TermScreen&) = delete;
  TermScreen& operator=(const TermScreen&) = delete;

  void Feed(std::string_view callerBytes);  // CP437 stream from the door
  TermCell At(int column, int row) const;   // 1-based
  std::string RowUtf8(int row) const;       // the row's text, trailing blanks cut
  // Text of `width` cells from (column, row), as UTF-8.
  std::string Text(int column, int row, int width) const;

 private:
  FormFeed formFeed_;
  struct VTerm* vt_;
  struct VTermScreen* screen_;
};

// UTF-8 text of `width` local-console cells from (column, row).
std::string LocalText(const Screen& s, int column, int row, int width);
// Differences between the terminal and the local console over rows
// first..last (characters always; colours of non-blank cells); "" when alike.
std::string CompareScreens(const TermScreen& term, const Screen& local, int firstRow, int lastRow);
