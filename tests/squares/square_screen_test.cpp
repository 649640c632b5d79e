#include <gtest/gtest.h>

#include <string>

#include "game/squares/square_screen.h"

namespace {

struct FieldCase {
  std::string raw;
  int room;
  std::string shown;
  int width;
};

TEST(ShownField, ControlBytesCursorJumpsAndRoom) {
  const FieldCase cases[] = {
      {"Red Dragon", 20, "Red Dragon", 10},
      {"Red Dragon", 3, "Red", 3},
      {"`%AB`!CD", 3, "`%AB`!C", 3},  // colour codes take no room
      {"\x1b[2J\x0c\r\n\x7f", 20, ".[2J....", 8},
      {"A`*05B", 20, "AB", 2},  // a cursor jump is dropped
      {"A``1B", 20, "A``1B", 3},  // a plain backtick, then a code
      {"ends in `", 20, "ends in `", 9},
      {std::string(64, 'N'), 0, "", 0},
  };
  for (const FieldCase& c : cases) {
    std::string shown = ShownField(c.raw, c.room);
    EXPECT_EQ(shown, c.shown) << c.raw;
    EXPECT_EQ(ShownWidth(shown), c.width) << c.raw;
  }
}

}  // namespace
