// Placeholder until the records are built.
#include "game/records/daily_file.h"
#include "game/records/daily_record.h"
#include "game/records/maintenance.h"

// Empty bodies matching declarations in the headers above: each call returns at once, and the
// decoder and encoder leave record and buffer as they were.
void DecodeDailyRecord(const uint8_t*, DailyRecord&) {}
void EncodeDailyRecord(DailyRecord&, uint8_t*) {}
void CheckVisitDay() {}
void RegisterVisit() {}
void ReloadDailyRecord() {}
void StoreDailyRecord() {}
void ScanDailyFile() {}
void CreateDailyFile() {}
void OverwriteDailyRecord() {}
void AppendDailyRecord() {}
void WeeklyCheck() {}
void PropertyMaintenance() {}
