// DCR.DAT: finding, creating and adding the caller's record, the
// once-a-day rule, the reload at the first pass and the write-back.
#pragma once

#include <string>

struct DailyRecord;

// The caller's first name, a blank and the last name, cut to the 255
// characters a record keeps: the key of DCR.DAT and the owner's name on a deed.
std::string CallerRealName();

void CheckVisitDay();
void RegisterVisit();
void ReloadDailyRecord();
void StoreDailyRecord();
// The caller's record written through to DCR.DAT at once, by the writer of
// the end of the visit: called after a debit and before the effect it pays
// for reaches a file that other callers or LORD read, so that a node killed
// between the two has paid without the effect, never the other way round.
// `unpaid` is the record before the debit: a write that fails puts it back
// and stops the program, and the effect never comes.
void WriteDailyRecordThrough(const DailyRecord& unpaid);
void ScanDailyFile();
void CreateDailyFile();
void OverwriteDailyRecord();
void AppendDailyRecord();
