// The community chest cards shipped with the module, and the file made from them.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "game/squares/squares.h"

namespace {

// Holds views of literals, so the table costs no copies and can be checked while compiling.
struct ShippedCard {
  int16_t number;
  std::string_view lines[3];
};

// One card for each number; the number fixes what the card does.
constexpr ShippedCard kShippedCards[] = {
    {1, {"`!The town guard finds a stolen", "`!purse in your pack. They march", "`!you off to the `4Deedcroft JAIL"}},
    {2, {"`!A cutpurse works the market", "`!square today. Your purse feels", "`!a good deal lighter than before."}},
    {3, {"`!The town council finds a tithe", "`!you paid twice and sends it", "`!back with its apologies."}},
    {4, {"`!You win the archery contest", "`!at the harvest fair. The purse", "`!is yours!"}},
    {5, {"`!The watch fines you for riding", "`!your horse through the temple", "`!gardens."}},
    {6, {"`!A rotten stair gives way under", "`!you at the inn. You land hard", "`!on the cellar floor."}},
    {7, {"`!The bard at the inn makes a", "`!song of your deeds. The whole", "`!town is humming it."}},
    {8, {"`!You sleep through a lesson at", "`!the hall of masters and forget", "`!half of what you knew."}},
    {9, {"`!An old uncle in the far hills", "`!leaves you his savings. May he", "`!rest well."}},
    {10, {"`!The healers send you the bill", "`!for mending you after your last", "`!trip into the forest."}},
    {11, {"`!Digging by the town well, you", "`!strike an iron box of coins", "`!lost since the old wars!"}},
    {12, {"`!You slip in the mud in front", "`!of the whole tavern. The", "`!laughter follows you home."}},
    {13, {"`!A tiny light flutters out of", "`!the chest and settles on your", "`!shoulder. It giggles."}},
};

// Runs only in the compiler. A wrong number, a repeated one, a line that is too long or a missing
// card makes it false, and the assertion below then stops the build.
consteval bool CardsFit() {
  // Fourteen counters let the card number be the index; slot 0 stays unused.
  int seen[14] = {};
  for (const ShippedCard& c : kShippedCards) {
    // The range is tested before the number is used as an index. The increment yields the old
    // count: 0 for a first card 5, which passes, and 1 for a second, which fails.
    if (c.number < 1 || c.number > 13 || seen[c.number]++) return false;
    for (std::string_view line : c.lines)
      if (line.size() > kChestLineRoom) return false;
  }
  // The loop above finds repeats but not gaps; this one finds a number that no card carries.
  for (int n = 1; n <= 13; ++n)
    if (seen[n] != 1) return false;
  return true;
}
static_assert(CardsFit(), "one card for each number 1 to 13, lines of at most 36 characters");

}  // namespace

// Replaces an existing file, as opening truncates it. The result is false when the file cannot be
// opened or a write fails, and in the latter case a partial file may remain.
bool WriteShippedChestFile(const std::string& dir) {
  // An empty `dir` means the current directory; a slash in front of the name would point to the
  // root instead.
  std::string path = dir.empty() ? std::string("COMMCHEST.DAT") : dir + "/COMMCHEST.DAT";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (const ShippedCard& c : kShippedCards) {
    ChestCard card;
    card.cardLine1 = c.lines[0];
    card.cardLine2 = c.lines[1];
    card.cardLine3 = c.lines[2];
    card.cardNumber = c.number;
    // Zeroed for each card, so the bytes behind a short line are the same on every run and carry
    // nothing over from the card before.
    uint8_t bytes[kChestCardSize] = {};
    EncodeChestCard(card, bytes);
    out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  // Closed before the state is tested, because buffered bytes may reach the disk only now and a
  // failure would otherwise go unreported.
  out.close();
  return static_cast<bool>(out);
}
