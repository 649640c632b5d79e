// The twelve properties: what the shipped PROPERTY.DAT carries and what the
// title deed and the card show for each square.
#pragma once

#include <cstdint>
#include <string_view>

struct CatalogueEntry {
  int16_t square;
  std::string_view name;
  int32_t cost;
  int32_t rent;
  // Title deed: band colour code, two title lines with their columns, price text, two lines.
  std::string_view band;
  std::string_view title1;
  int title1Column;
  std::string_view title2;
  int title2Column;
  std::string_view price;
  std::string_view lineA;
  std::string_view lineB;
  // The card's three description lines (rows 8 to 10); trailing blanks belong to them.
  std::string_view description[3];
};

inline constexpr int kPropertyCount = 12;
extern const CatalogueEntry kCatalogue[kPropertyCount];

// The entry for a property square; nullptr for any other square.
const CatalogueEntry* FindCatalogueEntry(int square);
