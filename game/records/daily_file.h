// DCR.DAT: finding, creating and adding the caller's record, the
// once-a-day rule, the reload at the first pass and the write-back.
#pragma once

#include <string>

// The caller's first name, a blank and the last name, cut to the 255
// characters a record keeps: the key of DCR.DAT and the owner's name on a deed.
std::string CallerRealName();

void CheckVisitDay();
void RegisterVisit();
void ReloadDailyRecord();
void StoreDailyRecord();
void ScanDailyFile();
void CreateDailyFile();
void OverwriteDailyRecord();
void AppendDailyRecord();
