// The one table of the twelve properties. The shipped PROPERTY.DAT is made
// from it; in play the module takes cost, rent and owner from the file only.
#include "game/property/catalogue.h"

#include <fstream>
#include <string>

#include "common/le.h"
#include "game/property/property.h"

// One row per property in rising order of square, which is also the order of the records in the
// shipped file. The missing numbers 2, 6, 9, 11, 15 and 18 are the special squares. The deed's
// inside runs from column 4 to 21, and its price and two lines start at column 5, so those texts
// have room for 17 characters.
const CatalogueEntry kCatalogue[kPropertyCount] = {
    {1, "Barak's Outhouse", 1500, 430, "`@", "BARAKS", 9, "OUTHOUSE", 8, "cost : $1,500", "very small, but",
     "much needed woa!",
     {"`!A very necessary part of the", "Realm, for without this property", "`#Woa.....`!Buy it now !!!!"}},
    {3, "Castle Stable", 2100, 520, "`8", "CASTLE", 9, "STABLES", 9, "cost : $2,100", "the finest steeds",
     "in the Realm",
     {"`#A very reasonable place to stable", "your horse, good food and fine", "company make this a steal !!"}},
    {4, "Lords Keep", 3100, 425, "`!", "LORDS", 9, "KEEP", 9, "cost : $3,100", "guarded fiercely",
     "by the Realms men",
     {"`$A warm meal and a warm bed  ", "make this place a desireable    ", "place to own in the `4REALM `$!!"}},
    {5, "Forest Cave", 4000, 375, "`0", "FOREST", 10, "CAVE", 11, "cost : $4,000", "dark and damp but",
     "well hidden",
     {"`0Damp and not very well lit  ", "or warm..A shelter out of the   ", "rain but not much else !!!!"}},
    {7, "Mystic Circle", 4900, 415, "`#", "MYSTIC", 10, "CIRCLE", 10, "cost : $4,900", "alchemist home",
     "unknown power",
     {"`!A very powerfull wizzard had", "owned this place at one time. It", "may hold some secrets for you !"}},
    {8, "Wishing Well", 5100, 510, "`9", "WISHING", 10, "WELL", 11, "cost : $5,100", "great way to get",
     "your every wish",
     {"`6Make a wish at this very    ", "sought after property. This will", "go quickly `!Buy it now !!!!"}},
    {10, "Turgon's Tavern", 5845, 455, "`@", "TURGONS", 9, "TAVERN", 9, "cost : $5,845", "best local hang",
     "out in town",
     {"`%Well `4Turgon`% had to do   ", "something besides train warriors", "Buy so he can train more !!!!"}},
    {12, "County Stables", 7950, 345, "`8", "COUNTY", 9, "STABLES", 9, "cost : $7,950", "sometimes can get",
     "a great deal here",
     {"`!The cheaper of the two town ", "stables to keep your horse at.  ", "This will make a profit !!!!"}},
    {13, "Fairy Glenn", 9045, 560, "`0", "FAIRY", 9, "GLENN", 9, "cost : $9,045", "Latesha's home",
     "small but cozy",
     {"`#Looking for a place among   ", "the `%Faire's `#this is for you ", "smell the flowers. Yeah !!!!"}},
    {14, "Sparhawks Store", 10100, 565, "`!", "SPARHAWKS", 9, "STORE", 10, "cost : $10,100", "buy anything you",
     "can think of here",
     {"`!Sparhawk used to be the top ", "warrior in the Realm until he   ", "met the `4RED DRAGON `$!!!!"}},
    {16, "Violets House", 10565, 650, "`#", "VIOLETS", 9, "HOUSE", 10, "cost : $10,565", "good neighborhood",
     "beautiful owner",
     {"`!A very cosy and nice home   ", "with a beautiful former owner   ", "`#maybe she will `%Visit !!!"}},
    {17, "The Inn", 11000, 735, "`9", "THE", 11, "INN", 11, "cost : $11,000", "all the beautiful",
     "girls are here",
     {"`!Stay at the best place in   ", "town..Safety, wine and women are", "what this place will bring !!!"}},
};

// Searches by the square's number and not by table index, since the numbers have gaps: 7 finds
// Mystic Circle, the fifth row, while 6 finds nothing. The result points into the table itself, so
// it stays valid for the whole run and must not be freed.
const CatalogueEntry* FindCatalogueEntry(int square) {
  for (const CatalogueEntry& e : kCatalogue)
    if (e.square == square) return &e;
  return nullptr;
}

// Plain file output only: the build's data tool runs this without a platform.
bool WriteShippedPropertyFile(const std::string& dir) {
  // Without a directory the bare name is used, which puts the file in the current directory;
  // joining with the slash would point at the root instead.
  std::string path = dir.empty() ? std::string("PROPERTY.DAT") : dir + "/PROPERTY.DAT";
  // Binary mode keeps the record bytes free of newline translation, and truncating drops an older
  // file's contents, so no stale records remain behind the new ones.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  for (const CatalogueEntry& e : kCatalogue) {
    // Made anew for each entry, so nothing carries over from the property before.
    PropertyRecord record;
    record.propertyName = std::string(e.name);
    record.cost = e.cost;
    // Both owner names are set along with the for-sale status, so an unsold property still has a
    // name to show as its owner.
    record.ownerRealName = "No-one";
    record.ownerAlias = "No-one";
    record.rent = e.rent;
    record.status = kPropertyForSale;
    record.square = e.square;
    uint8_t bytes[kPropertyRecordSize];
    EncodePropertyRecord(record, bytes);
    // Records follow one another with no header or separator, so the file is exactly
    // kPropertyCount times kPropertyRecordSize bytes long.
    out.write(reinterpret_cast<const char*>(bytes), kPropertyRecordSize);
  }
  // Closing flushes what is still buffered, and a failure there, such as a full disk, sets the
  // stream's error state. Testing before the close could report success for a file that was cut
  // short.
  out.close();
  return static_cast<bool>(out);
}
