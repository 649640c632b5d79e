// DCR.DAT: finding, creating and adding the caller's record, the
// once-a-day rule, the reload at the first pass and the write-back.
#pragma once

void CheckVisitDay();
void RegisterVisit();
void ReloadDailyRecord();
void StoreDailyRecord();
void ScanDailyFile();
void CreateDailyFile();
void OverwriteDailyRecord();
void AppendDailyRecord();
