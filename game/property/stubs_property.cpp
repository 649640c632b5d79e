// Placeholder until the properties are built.
#include "game/property/property.h"

// Empty bodies stand in for the property calls: no file is touched, and lookups answer as if
// nothing matched.
PropertyRecord currentProperty;
int32_t currentPropertyIndex = -1;
void DecodePropertyRecord(const uint8_t*, PropertyRecord&) {}
void EncodePropertyRecord(PropertyRecord&, uint8_t*) {}
// True with nothing written, so a caller testing the result carries on.
bool WriteShippedPropertyFile(const std::string&) { return true; }
bool FindProperty(int) { return false; }
void SaveProperty() {}
void LandOnProperty() {}
void ShowPropertyCard() {}
void DrawTitleDeed(int) {}
void OfferPurchase() {}
void PayRentOnCard() {}
void PayRentQuick() {}
// -1 means no owner; 0 would name the first player record.
int32_t FindOwnerRecord() { return -1; }
void WriteRentLetter(int32_t, LetterForm) {}
