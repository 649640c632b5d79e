/*
 * Turns the caller's CP437 bytes into UTF-8, lets libvterm interpret them and reads the resulting
 * cells back in the terms of the local console, so that the two can be compared. The terminal
 * keeps its state between Feed calls, so a stream can be fed in parts and looked at after each.
 */
#include "tests/support/term_screen.h"

#include <vterm.h>

#include <algorithm>

#include "common/cp437.h"

TermScreen::TermScreen(FormFeed formFeed) : formFeed_(formFeed) {
  vt_ = vterm_new(kScreenRows, kScreenColumns);
  vterm_set_utf8(vt_, 1);
  VTermState* state = vterm_obtain_state(vt_);
  // Bold then raises the low eight colours to their bright indexes, which At() reads as PC colours
  // 8 to 15.
  vterm_state_set_bold_highbright(state, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

TermScreen::~TermScreen() { vterm_free(vt_); }

void TermScreen::Feed(std::string_view bytes) {
  std::string utf8;
  if (formFeed_ == FormFeed::Clears) {
    utf8 = Cp437StreamToUtf8(bytes);
  } else {
    // The glyphs converted as before; the form feed reaches the terminal as it is.
    for (std::size_t from = 0; from <= bytes.size();) {
      std::size_t ff = std::min(bytes.find('\x0c', from), bytes.size());
      utf8 += Cp437StreamToUtf8(bytes.substr(from, ff - from));
      if (ff < bytes.size()) utf8 += '\x0c';
      from = ff + 1;
    }
  }
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

TermCell TermScreen::At(int column, int row) const {
  VTermScreenCell c;
  VTermPos pos{row - 1, column - 1};
  vterm_screen_get_cell(screen_, pos, &c);
  TermCell out;
  out.ch = c.chars[0] ? static_cast<char32_t>(c.chars[0]) : U' ';
  // A cell still in the default colour carries no index, so it is given light grey, or white when
  // bold.
  if (VTERM_COLOR_IS_INDEXED(&c.fg)) out.fg = c.fg.indexed.idx;
  else out.fg = c.attrs.bold ? 15 : 7;
  if (VTERM_COLOR_IS_INDEXED(&c.bg)) out.bg = c.bg.indexed.idx & 7;
  else out.bg = 0;
  // ANSI order (red before blue) to the PC's (blue before red).
  static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // The low three bits go through the table and the bright bit is kept: ANSI 12, bright blue, has
  // low bits 4, which become 1, and 1 + 8 is 9.
  out.fg = kAnsiToPc[out.fg & 7] + (out.fg & 8);
  out.bg = kAnsiToPc[out.bg & 7];
  return out;
}

std::string TermScreen::Text(int column, int row, int width) const {
  std::string s;
  for (int c = column; c < column + width && c <= kScreenColumns; ++c) AppendUtf8(s, At(c, row).ch);
  return s;
}

std::string TermScreen::RowUtf8(int row) const {
  // Trailing blanks can be cut byte by byte, because a space byte does not occur inside a longer
  // UTF-8 sequence.
  std::string s = Text(1, row, kScreenColumns);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string LocalText(const Screen& s, int column, int row, int width) {
  std::string out;
  for (int c = column; c < column + width && c <= kScreenColumns; ++c) AppendCp437AsUtf8(out, s.At(c, row).ch);
  return out;
}

std::string CompareScreens(const TermScreen& term, const Screen& local, int firstRow, int lastRow) {
  std::string diff;
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      TermCell t = term.At(c, r);
      const Cell& l = local.At(c, r);
      char32_t lch = l.ch == 0 ? U' ' : kCp437ToUnicode[l.ch];
      // The foreground of a space cannot be seen, so it may differ; the background is not compared
      // at all.
      bool blank = lch == U' ' && t.ch == U' ';
      if (t.ch != lch || (!blank && t.fg != l.fg)) {
        std::string tc, lc;
        AppendUtf8(tc, t.ch);
        AppendUtf8(lc, lch);
        diff += "(" + std::to_string(c) + "," + std::to_string(r) + ") terminal '" + tc + "' fg " +
                std::to_string(t.fg) + " local '" + lc + "' fg " + std::to_string(l.fg) + "\n";
        if (diff.size() > 2000) return diff;
      }
    }
  }
  return diff;
}
